"""Drives the Zentrak Firmware Updater as a person would, on an X display of its own.

Each test gets its own Xvfb, starts the real program under the simulated-device runner (zentrak-sim),
finds windows by their titles, clicks where the buttons stand, reads what the screen shows by OCR
(tesseract) and saves a screenshot at every step into the test's output folder. The cases get it as
pytest fixtures (zentrak_fixtures.py).
"""

import ctypes
import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import fonts
import xserver
from harness import Failed, load_json
from window_texts import SHOWN

WINDOW_TITLE = "Zentrak Firmware Updater"
WINDOW_SIZE = (400, 200)          # in the window's own units: pixels at a desktop scale of 100 %
SCREEN_SIZE = (1024, 768)
UPDATE_BUTTON = (200, 177)        # the middle of the Update button, relative to the window's content
UPDATE_BUTTON_AREA = (150, 165, 100, 24)   # x, y, width, height of the whole Update button
# Window managers that run on Xvfb, and how each is started: those of the big desktops want a session
# bus, i3 a configuration (without one, and with Debian's, its first-run wizard takes the keyboard).
WINDOW_MANAGERS = {
    "openbox": ["openbox"],
    "icewm": ["icewm"],
    "fluxbox": ["fluxbox"],
    "mutter": ["dbus-run-session", "mutter", "--x11", "--replace"],
    "xfwm4": ["dbus-run-session", "xfwm4", "--replace"],
    "marco": ["dbus-run-session", "marco", "--replace"],
    "i3": ["i3", "-c", os.path.join(os.path.dirname(os.path.abspath(__file__)), "i3.config")],
}
# Files a window manager's home folder starts with. fluxbox's style sets a wallpaper, and where no
# program for it is installed it puts a message box over the middle of the screen, the window under test.
WINDOW_MANAGER_HOME_FILES = {
    "fluxbox": {".fluxbox/overlay": "background: none\n"},
}
# Those that tile windows and draw no frame around a window they float; i3 also takes away a work area
# (_NET_WORKAREA) published before it starts, and with it the desktop's scale for the framework.
TILING_WINDOW_MANAGERS = ("i3",)
# The Motif hints' flag that says the functions are given, and the functions resize, minimise, maximise.
MOTIF_FUNCTIONS_GIVEN, MOTIF_RESIZE_MINIMISE_MAXIMISE = 1, 2 | 8 | 16
RESIZING_ACTIONS = ("_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT")
# The atoms a window manager makes, which the framework takes for granted; the view tests make the same.
WINDOW_MANAGER_ATOMS_FILE = Path(__file__).with_name("window-manager-atoms.txt")
INFO_TEXT = (0, 88, 400, 24)      # x, y, width, height of the info text line
BOX_BUTTON_HEIGHT = 40            # an alert box's buttons, in the framework's look (LookAndFeel_V4)
BOX_BUTTON_INSIDE = (44, 28)      # width, height of the middle of its OK button, clear of its frame
OCR_ZOOM = 3                      # tesseract reads the window's text best at three times its size at 100 %
PATIENCE = 60.0                   # seconds: generous for a loaded two-core machine
CAPTURE_TIME = 20.0               # seconds for one screenshot: under one is usual, on a loaded machine too


def wait_until(condition, what, timeout=PATIENCE, interval=0.05):
    """Polls condition() until it returns something true, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failed(f"{what}: not within {timeout:.0f} s")
        time.sleep(interval)


def normalised(text):
    return " ".join(text.split())


def _end_with_the_test():
    """Run in each child before it starts: it is killed when the test process dies, even by SIGKILL."""
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)   # PR_SET_PDEATHSIG


def process_ended(pid):
    """True once the process is gone or only its exit status is left."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError):
        return True


def start_window_manager(desktop, name):
    """Starts a window manager on the desktop's display, with a home folder of its own in the test's
    folder (for the settings it writes), and waits until it manages windows: it then names its own
    check window on the root window (_NET_SUPPORTING_WM_CHECK). It ends with the desktop."""
    if name not in WINDOW_MANAGERS or not all(shutil.which(program) for program in (name, WINDOW_MANAGERS[name][0])):
        pytest.skip(f"the window manager {name} is not installed (scripts/common.sh installs it)")
    home = os.path.join(desktop.out_dir, name + "-home")
    os.makedirs(home, exist_ok=True)
    for path, text in WINDOW_MANAGER_HOME_FILES.get(name, {}).items():
        os.makedirs(os.path.dirname(os.path.join(home, path)), exist_ok=True)
        with open(os.path.join(home, path), "w") as file:
            file.write(text)
    desktop.window_manager_session = desktop._start(WINDOW_MANAGERS[name], env=dict(desktop.env, HOME=home)).pid
    wait_until(lambda: "window id" in desktop.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False),
               f"the window manager {name} on {desktop.display}")
    desktop.window_manager = name


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _MapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class _ConfigureEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("above", ctypes.c_ulong), ("override_redirect", ctypes.c_int)]


class _ConfigureRequest(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("parent", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("above", ctypes.c_ulong), ("detail", ctypes.c_int),
                ("value_mask", ctypes.c_ulong)]


class _WindowChanges(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("sibling", ctypes.c_ulong), ("stack_mode", ctypes.c_int)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", _ClientMessage), ("xmap", _MapEvent),
                ("xconfigure", _ConfigureEvent), ("xconfigurerequest", _ConfigureRequest), ("pad", ctypes.c_long * 24)]


class Xlib:
    """A connection to the display that stands in for the window manager a desktop has.

    The framework reads the window manager's atoms (WM_STATE, WM_PROTOCOLS, and from JUCE 8 on
    _NET_WM_STATE to tell whether a window is hidden) without checking that they exist, and a display
    without them makes its first window fail with BadAtom; a window manager creates them, so this does.
    Its connection stays open while the test runs, since the server forgets atoms when its last client
    leaves. No window manager runs, so the window's size and place on the screen are the program's own
    doing. It also records every top-level window that is shown or moved, from before the program
    starts, so that a window that flashes up and is replaced cannot go unseen.
    """

    WINDOW_MANAGER_ATOMS = tuple(WINDOW_MANAGER_ATOMS_FILE.read_bytes().split())
    SUBSTRUCTURE_NOTIFY_MASK, SUBSTRUCTURE_REDIRECT_MASK = 1 << 19, 1 << 20
    DESTROY_NOTIFY, MAP_NOTIFY, MAP_REQUEST, CONFIGURE_NOTIFY, CONFIGURE_REQUEST = 17, 19, 20, 22, 23

    def __init__(self, display_name):
        self.lib = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        self.lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.lib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.lib.XPending.argtypes = [ctypes.c_void_p]
        self.lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.lib.XCreateSimpleWindow.restype = ctypes.c_ulong
        self.lib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                                 ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                                 ctypes.c_ulong]
        self.lib.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                             ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        self.lib.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        self.lib.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.lib.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.lib.XConfigureWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_void_p]
        self.display = self.lib.XOpenDisplay(display_name.encode())
        if not self.display:
            pytest.skip(f"cannot open the display {display_name}")
        self.atoms = {name: self.lib.XInternAtom(self.display, name, 0) for name in self.WINDOW_MANAGER_ATOMS}
        self.root = self.lib.XDefaultRootWindow(self.display)
        self.lib.XSelectInput(self.display, self.root, self.SUBSTRUCTURE_NOTIFY_MASK)
        self.window_events = []
        self.connection = self.lib.XConnectionNumber(self.display)   # readable when events arrive
        self.lib.XSync(self.display, 0)

    def top_level_events(self):
        """Every ("destroyed", window), ("mapped", window) and ("configured", window, (x, y, width, height))
        of a top-level window so far, in order; override-redirect windows (menus, tooltips) are left out
        of the last two."""
        while self.lib.XPending(self.display):
            self._record(self._next_event())
        return list(self.window_events)

    def _next_event(self):
        event = _XEvent()
        self.lib.XNextEvent(self.display, ctypes.byref(event))
        return event

    def _record(self, event):
        if event.type == self.DESTROY_NOTIFY:
            self.window_events.append(("destroyed", event.xmap.window))   # laid out as a map event
        elif event.type == self.MAP_NOTIFY and not event.xmap.override_redirect:
            self.window_events.append(("mapped", event.xmap.window))
        elif event.type == self.CONFIGURE_NOTIFY and not event.xconfigure.override_redirect:
            c = event.xconfigure
            self.window_events.append(("configured", c.window, (c.x, c.y, c.width, c.height)))

    def when_first_mapped(self, look, timeout=PATIENCE):
        """Stands in for a window manager that frames nothing until the next top-level window is mapped:
        with the top-level windows' requests sent here, it moves and sizes them as they ask, and at the
        first request to map one it calls look(window) before it maps the window, as a window manager
        reads a new window's hints then. Returns what look returned. Only where no window manager runs."""
        self.top_level_events()   # a request that came in as the last one was let be is for a window done with
        self.lib.XSelectInput(self.display, self.root, self.SUBSTRUCTURE_NOTIFY_MASK | self.SUBSTRUCTURE_REDIRECT_MASK)
        self.lib.XSync(self.display, 0)
        deadline = time.monotonic() + timeout
        try:
            while time.monotonic() < deadline:
                if not self.lib.XPending(self.display):
                    time.sleep(0.01)
                    continue
                event = self._next_event()
                if event.type == self.CONFIGURE_REQUEST:
                    r = event.xconfigurerequest
                    changes = _WindowChanges(r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail)
                    self.lib.XConfigureWindow(self.display, r.window, r.value_mask, ctypes.byref(changes))
                elif event.type == self.MAP_REQUEST:
                    seen = look(event.xmap.window)   # laid out as a map event: parent, then window
                    self.lib.XMapWindow(self.display, event.xmap.window)
                    return seen
                else:
                    self._record(event)
            raise Failed(f"no window was mapped within {timeout:.0f} s")
        finally:
            self.lib.XSelectInput(self.display, self.root, self.SUBSTRUCTURE_NOTIFY_MASK)
            self.lib.XSync(self.display, 0)

    def act_as_desktop_at_scale(self, scale, screen_size):
        """Tells programs started from now on the desktop's scale the way a desktop's settings daemon
        does (XSETTINGS: Gdk/WindowScalingFactor), and publishes the work area as a window manager does:
        the framework takes a display's scale from its settings only when a work area is published."""
        def card32(value):
            return value.to_bytes(4, sys.byteorder)
        name = b"Gdk/WindowScalingFactor"
        setting = bytes([0, 0]) + len(name).to_bytes(2, sys.byteorder) + name + b"\0" * (-len(name) % 4) \
            + card32(0) + card32(scale)   # type integer, name, last change serial, value
        settings = bytes([0 if sys.byteorder == "little" else 1, 0, 0, 0]) + card32(0) + card32(1) + setting
        owner = self.lib.XCreateSimpleWindow(self.display, self.root, 0, 0, 1, 1, 0, 0, 0)
        settings_atom = self.lib.XInternAtom(self.display, b"_XSETTINGS_SETTINGS", 0)
        self.lib.XChangeProperty(self.display, owner, settings_atom, settings_atom, 8, 0, settings, len(settings))
        self.lib.XSetSelectionOwner(self.display, self.lib.XInternAtom(self.display, b"_XSETTINGS_S0", 0), owner, 0)
        self.publish_work_area(screen_size)

    def publish_work_area(self, screen_size):
        """The whole screen as the work area, as a window manager publishes it (_NET_WORKAREA)."""
        work_area = (ctypes.c_long * 4)(0, 0, *screen_size)
        cardinal = 6
        self.lib.XChangeProperty(self.display, self.root, self.lib.XInternAtom(self.display, b"_NET_WORKAREA", 0),
                                 cardinal, 32, 0, work_area, 4)
        self.lib.XSync(self.display, 0)

    def send_close_request(self, window):
        event = _XEvent()
        event.xclient.type = 33   # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = self.atoms[b"WM_PROTOCOLS"]
        event.xclient.format = 32
        event.xclient.data[0] = self.atoms[b"WM_DELETE_WINDOW"]
        self.lib.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.lib.XSync(self.display, 0)

    def close(self):
        self.lib.XCloseDisplay(self.display)


class Desktop:
    """An Xvfb display, and the tools to look at it and act on it."""

    REQUIRED_TOOLS = ("Xvfb", "xdotool", "xprop", "xwininfo", "import", "convert", "tesseract")

    def __init__(self, out_dir, screen_size=SCREEN_SIZE, window_manager=None):
        missing = [tool for tool in self.REQUIRED_TOOLS if shutil.which(tool) is None]
        if missing:
            pytest.skip("missing tools: " + " ".join(missing) + " (scripts/common.sh installs them)")
        self.out_dir = out_dir
        self.screen_size = screen_size
        self.scale = 1
        self.window_size = WINDOW_SIZE
        self.window_manager = None   # the one running, once started
        self.window_manager_session = None   # its session, where its own helpers run
        self.wanted_window_manager = window_manager
        self.shots = 0
        self.processes = []
        os.makedirs(out_dir, exist_ok=True)   # the case's own is made anew by its fixture (out_dir)

    def __enter__(self):
        try:
            self.display = self._start_xvfb()
            # The program keeps its logs under XDG_STATE_HOME: here, in the test's own folder.
            self.state_home = os.path.join(self.out_dir, "state")
            self.env = dict(os.environ, DISPLAY=self.display, OMP_THREAD_LIMIT="1", XDG_STATE_HOME=self.state_home,
                            **fonts.linux_environment())
            self.env.pop("XAUTHORITY", None)
            self.xlib = Xlib(self.display)
            if self.wanted_window_manager:
                start_window_manager(self, self.wanted_window_manager)
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exception):
        if hasattr(self, "xlib"):
            self.xlib.close()
        for process in reversed(self.processes):
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)   # the runner, and the program it started
                process.wait()

    def _start_xvfb(self, *options):
        server, display = xserver.start([*xserver.xvfb("{}x{}x24".format(*self.screen_size)), *options], PATIENCE,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        preexec_fn=_end_with_the_test)
        self.processes.append(server)
        if display is None:
            pytest.skip("Xvfb did not start")
        return display

    def _start(self, command, stderr=subprocess.DEVNULL, **options):
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=stderr, start_new_session=True,
                                   preexec_fn=_end_with_the_test, **options)
        self.processes.append(process)
        return process

    def start_refusing_server(self):
        """Starts another X server, one that admits only the clients that show its cookie, which no
        program started here has; returns its display's name."""
        cookies = os.path.join(self.out_dir, "refusing-server.auth")
        subprocess.run(["xauth", "-f", cookies, "add", ":0", ".", secrets.token_hex(16)], check=True,
                       capture_output=True)
        return self._start_xvfb("-auth", cookies)

    def start(self, command):
        """Starts a program on this display; it ends with the test at the latest."""
        return self._start(command, env=self.env)

    def set_scale(self, scale):
        """The desktop's scale for the programs started from now on, as a desktop's settings set it."""
        self.xlib.act_as_desktop_at_scale(scale, self.screen_size)
        self.scale = scale
        self.window_size = self.scaled(WINDOW_SIZE)

    def scaled(self, values):
        """Coordinates and sizes in the window's own units, as pixels on this display."""
        return tuple(value * self.scale for value in values)

    def x(self, *command, check=True, timeout=None):
        """Runs an X tool on this display and returns what it printed."""
        return subprocess.run(command, env=self.env, capture_output=True, text=True, check=check,
                              timeout=timeout).stdout

    # Looking -----------------------------------------------------------------------------------

    def windows(self, title):
        """The visible windows of that title, but for the window manager's own: Debian 13's mutter
        draws each frame as a window of a client of its own (mutter-x11-frames), titled as the window
        it frames, and 428 x 268 with its invisible borders."""
        found = self.x("xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(title) + "$", check=False).split()
        return [window for window in found if not self._window_managers_own(window)]

    def _window_managers_own(self, window):
        """Whether a program of the window manager's session (it starts in a session of its own) shows it."""
        if self.window_manager_session is None:
            return False
        try:
            with open(f"/proc/{self.pid(window)}/stat") as stat:
                return int(stat.read().rsplit(")", 1)[1].split()[3]) == self.window_manager_session
        except (OSError, ValueError, IndexError):
            return False

    def wait_window(self, title, timeout=PATIENCE):
        return wait_until(lambda: self.windows(title), f"a window titled {title!r}", timeout)[0]

    def geometry(self, window):
        """x, y, width and height of the window's content on the screen; None once the window is gone."""
        info = self.x("xwininfo", "-id", window, check=False)
        if not info:
            return None
        field = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
        return field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")

    def size_hints(self, window):
        """(min, max) sizes that the window asks the window manager for, None where it sets none."""
        hints = self.x("xprop", "-id", window, "WM_NORMAL_HINTS")
        size = lambda kind: tuple(map(int, m.groups())) if (m := re.search(
            kind + r" size: (\d+) by (\d+)", hints)) else None
        return size("minimum"), size("maximum")

    def expect_frame_offers_no_resizing(self, window):
        """The window asks its frame for no resizing, maximising or minimising (its Motif hints), the
        window manager allows none of the first two (_NET_WM_ALLOWED_ACTIONS: openbox allows
        minimising any normal window, and shows a maximise button that does nothing where maximising
        is not allowed), and the frame has no resize handle: its bottom edge is as thin as its sides."""
        manager = self.window_manager
        motif = re.search(r"= (\w+), (\w+), (\w+)", self.x("xprop", "-id", window, "_MOTIF_WM_HINTS", check=False))
        flags, functions = (int(value, 0) for value in motif.groups()[:2]) if motif else (0, 0)
        if not flags & MOTIF_FUNCTIONS_GIVEN or functions & MOTIF_RESIZE_MINIMISE_MAXIMISE:
            raise Failed(f"the window's Motif hints offer resizing, minimising or maximising: "
                         f"{motif.group(0) if motif else 'none'}")
        actions = self.x("xprop", "-id", window, "_NET_WM_ALLOWED_ACTIONS", check=False)
        assert [action for action in RESIZING_ACTIONS if action in re.findall(r"_NET_WM_ACTION_\w+", actions)] == [], \
            f"the resizing actions {manager} allows"
        left, right, _, bottom = self.frame_extents(window)
        if bottom > max(left, right):
            raise Failed(f"{manager}'s frame has a resize handle: its bottom is {bottom} pixels, its sides {left} and {right}")

    def expect_floating(self, window):
        """A tiling window manager floats the window at its own size rather than giving it a tile."""
        assert "= 1" in self.x("xprop", "-id", window, "I3_FLOATING_WINDOW", check=False), \
            f"{self.window_manager} floats the window (I3_FLOATING_WINDOW)"

    def expect_belongs_to(self, box, window):
        """The box is a dialog that belongs to the window: a window manager keeps it with the window."""
        owner = re.search(r"window id # (0x[0-9a-f]+)", self.x("xprop", "-id", box, "WM_TRANSIENT_FOR", check=False))
        assert (int(owner.group(1), 16) if owner else None) == int(window), \
            "the window the box is transient for (WM_TRANSIENT_FOR)"
        assert self.x("xprop", "-id", box, "_NET_WM_WINDOW_TYPE", check=False).split("= ")[-1].strip() == "_NET_WM_WINDOW_TYPE_DIALOG", \
            "the box's window type"

    def stacking(self):
        """The managed windows from the bottom to the top, as the window manager stacks them."""
        return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", self.x("xprop", "-root", "_NET_CLIENT_LIST_STACKING"))]

    def icon(self, window):
        """The window's first icon (_NET_WM_ICON): width, height and its pixels, ARGB from the top left."""
        numbers = [int(n) for n in re.findall(r"\d+", self.x("xprop", "-notype", "-id", window, "-f", "_NET_WM_ICON", "32c",
                                                                     " = $0+", "_NET_WM_ICON")
                                              .partition("=")[2])]
        if len(numbers) < 2:
            raise Failed("the window carries no icon (_NET_WM_ICON)")
        width, height = numbers[:2]
        return width, height, numbers[2:2 + width * height]

    def window_class(self, window):
        """The (instance, class) names of the window's WM_CLASS: a dock ties the window to the desktop
        entry whose StartupWMClass is the class."""
        return tuple(re.findall(r'"([^"]*)"', self.x("xprop", "-id", window, "WM_CLASS")))

    def pid(self, window):
        """The process that shows the window; None while the window is not fully there."""
        found = re.search(r"= (\d+)", self.x("xprop", "-id", window, "_NET_WM_PID", check=False))
        return int(found.group(1)) if found else None

    def ended_programs(self):
        """What this desktop started that has ended, each with how it ended."""
        def how(status):
            return f"killed by {signal.Signals(-status).name}" if status < 0 else f"exit status {status}"
        return [f"{os.path.basename(process.args[0])} ({how(process.returncode)})"
                for process in self.processes if process.poll() is not None]

    def save_window(self, window, path, capture_time=CAPTURE_TIME):
        """Saves the window ("root": the whole screen) as a picture. import waits for ever on a window
        that has gone, so that a program that crashed would show as the test's timeout: it gets
        capture_time seconds, and past them (or when it fails) the test fails, saying whether the
        window is there and which of the programs started here have ended."""
        try:
            self.x("import", "-window", window, path, timeout=capture_time)
        except (subprocess.TimeoutExpired, subprocess.CalledProcessError) as failure:
            failed = f"took over {capture_time:g} s" if isinstance(failure, subprocess.TimeoutExpired) else "failed"
            where = "stands" if window == "root" or self.geometry(window) else "has gone"
            ended = ", ".join(self.ended_programs()) or "none"
            raise Failed(f"a screenshot of the window {window} {failed}: the window {where}; of the programs "
                         f"started on this display, these have ended: {ended}") from None

    def shot(self, step):
        """Saves the whole screen as the next numbered step."""
        self.shots += 1
        path = os.path.join(self.out_dir, f"{self.shots:02d}-{step}.png")
        self.save_window("root", path)
        return path

    def frame_extents(self, window):
        """left, right, top, bottom of the frame that the window manager draws around the window."""
        found = re.search(r"= (\d+), (\d+), (\d+), (\d+)", self.x("xprop", "-id", window, "_NET_FRAME_EXTENTS", check=False))
        return tuple(map(int, found.groups())) if found else (0, 0, 0, 0)

    def work_area(self):
        """x, y, width and height of the screen's part that windows may take (without a panel's), as
        the window manager publishes it; the whole screen where none does."""
        found = re.search(r"= (\d+), (\d+), (\d+), (\d+)", self.x("xprop", "-root", "_NET_WORKAREA", check=False))
        return tuple(map(int, found.groups())) if found else (0, 0, *self.screen_size)

    def frame(self, window):
        """x, y, width and height of the window with the window manager's frame, as a person sees it."""
        x, y, width, height = self.geometry(window)
        left, right, top, bottom = self.frame_extents(window)
        return x - left, y - top, left + width + right, top + height + bottom

    def save_as_seen(self, window, path):
        """Saves the window as a person sees it: with the window manager's frame, where one runs."""
        if not self.window_manager:
            return self.save_window(window, path)
        x, y, width, height = self.frame(window)
        screen = os.path.join(self.out_dir, "screen-for-" + os.path.basename(path))
        self.save_window("root", screen)
        self.x("convert", screen, "-crop", f"{width}x{height}+{x}+{y}", "+repage", path)

    def size_of(self, picture):
        return tuple(map(int, self.x("identify", "-format", "%w %h", picture).split()))

    def difference(self, picture, larger, factor, masked=()):
        """How far `picture` and `larger`, shrunk by `factor`, differ: the root mean square of the pixel
        differences, 0 (equal) to 1, after a slight blur that evens out how edges were smoothed; the
        masked areas (x, y, width, height, and a pixel around them) of both are left out."""
        shrunk = os.path.join(self.out_dir, "shrunk-" + os.path.basename(larger))
        self.x("convert", larger, "-resize", f"{100 / factor}%", shrunk)
        masks = [arg for x, y, w, h in masked for arg in ("-draw", f"rectangle {x - 1},{y - 1} {x + w},{y + h}")]
        pictures = []
        for source in (picture, shrunk):
            target = os.path.join(self.out_dir, "compared-" + os.path.basename(source))
            self.x("convert", source, "-fill", "black", *masks, "-blur", "0x1", target)
            pictures.append(target)
        result = subprocess.run(["compare", "-metric", "RMSE", *pictures, "null:"], capture_output=True, text=True)
        return float(re.search(r"\(([0-9.e-]+)\)", result.stderr).group(1))

    def ocr_zoom(self):
        """How much a shot is enlarged for OCR: to the same size whatever the desktop's scale."""
        return f"{100 * OCR_ZOOM / self.scale:g}%"

    def read(self, window, area=None, mode=6):
        """The text in the window (or an area x, y, w, h of it), as tesseract reads it."""
        raw = os.path.join(self.out_dir, "ocr-window.png")
        large = os.path.join(self.out_dir, "ocr-input.png")
        self.save_window(window, raw)
        crop = ["-crop", "{2}x{3}+{0}+{1}".format(*area), "+repage"] if area else []
        # Light text on dark ground, scaled up: what tesseract reads best is dark on light and large.
        self.x("convert", raw, *crop, "-resize", self.ocr_zoom(), "-colorspace", "Gray", "-negate", large)
        return self.x("tesseract", large, "-", "--psm", str(mode), check=False)

    def info_text(self, window):
        return normalised(self.read(window, self.scaled(INFO_TEXT), mode=7))

    def wait_info_text(self, window, text, timeout=PATIENCE):
        try:
            wait_until(lambda: self.info_text(window) == text, f"the info text {text!r}", timeout, interval=0.2)
        except Failed as failure:
            # Tells a view change that never reached the window from a paint that waits for the next
            # X event (JUCE 7.0.5 can read events off the connection into Xlib's queue, where they wait).
            shown = self.info_text(window)
            self.move_pointer_over(window)
            time.sleep(1)
            raise Failed(f"{failure}; it showed {shown!r}, and {self.info_text(window)!r} a second after the "
                         "pointer moved over the window") from None

    def expect_shows(self, window, lines):
        """Every line must be on the screen, each as one line of text."""
        shown = normalised(self.read(window))
        for line in lines:
            if normalised(line) not in shown:
                raise Failed(f"the screen should show {line!r}; it shows {shown!r}")

    def wait_painted(self, window, line, timeout=PATIENCE):
        """Waits until the window shows the line: a window is on the screen a moment before it is
        painted, longer in a sanitizer build."""
        wait_until(lambda: normalised(line) in normalised(self.read(window)), f"{line!r} painted", timeout, interval=0.2)

    def expect_shown_once(self, window):
        """Since the display started, the window must be the only window shown, shown once, and must
        have stayed where and as large as it is now: no first window that is replaced, no jump. A
        window manager maps frames of its own and places the window itself: then only its size counts,
        which the run's window() has checked."""
        if self.window_manager:
            return
        events = self.xlib.top_level_events()
        assert [e[1] for e in events if e[0] == "mapped"] == [int(window)], "the windows shown so far"
        assert [e[1] for e in events if e[0] == "destroyed"] == [], "the windows that went away"
        now = self.geometry(window)
        after_shown = events[events.index(("mapped", int(window))) + 1:]
        moves = [e[2] for e in after_shown if e[0] == "configured" and e[1] == int(window) and e[2] != now]
        assert moves == [], f"the window's moves and resizes after it was shown (it stands at {now})"
        width, height = self.window_size
        assert now[:2] == ((self.screen_size[0] - width) // 2, (self.screen_size[1] - height) // 2), \
            "the window's place"

    # Acting ------------------------------------------------------------------------------------

    def click(self, window, x, y):
        """Clicks there, then moves the pointer on a little, as a hand on the mouse does. JUCE 7.0.5's
        X11 paint code (the pressed button repaints) can take the button's release off the connection
        into Xlib's queue, where it waits for the next X event; the move brings that event."""
        self.x("xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1", "mousemove_relative", "1", "1")

    def expect_whole_update_button(self, window):
        """The Update button's whole rectangle lies inside the window's content and shows on the screen
        as it does: its word read off a shot of the screen (with the window manager's frame, if one)."""
        x, y, width, height = self.scaled(UPDATE_BUTTON_AREA)
        left, top, content_width, content_height = self.geometry(window)
        if x + width > content_width or y + height > content_height:
            raise Failed(f"the Update button {UPDATE_BUTTON_AREA} is not inside the window's "
                         f"{content_width} x {content_height} content")
        screen = self.shot("update-button")
        button = os.path.join(self.out_dir, "update-button.png")
        inside = self.scaled((4, 2))   # within its rounded outline, which tesseract reads as a bar
        self.x("convert", screen, "-crop", f"{width - 2 * inside[0]}x{height - 2 * inside[1]}"
               f"+{left + x + inside[0]}+{top + y + inside[1]}", "+repage",
               "-resize", self.ocr_zoom(), "-colorspace", "Gray", "-negate", button)
        shown = normalised(self.x("tesseract", button, "-", "--psm", "7", check=False))
        assert shown == SHOWN.updateButton, "the Update button's rectangle on the screen reads"

    def click_update(self, window):
        self.wait_info_text(window, SHOWN.zentrakDetected)
        self.shot("zentrak-detected")
        if self.window_manager:
            self.expect_whole_update_button(window)
        self.click(window, *self.scaled(UPDATE_BUTTON))

    def ok_button(self, box):
        """x, y, width and height of the middle of an alert box's one button, inside its frame, in the
        box's pixels. The framework lays the button out from the box's size alone, whatever the font:
        centred, its bottom at 95 % of the box's height, BOX_BUTTON_HEIGHT units high; it is at least
        as wide as the word OK is, plus its height."""
        _, _, width, height = self.geometry(box)
        inside_width, inside_height, button_height = self.scaled((*BOX_BUTTON_INSIDE, BOX_BUTTON_HEIGHT))
        bottom = round(0.95 * height / self.scale) * self.scale
        return ((width - inside_width) // 2, bottom - (button_height + inside_height) // 2,
                inside_width, inside_height)

    def press_ok(self, box):
        """Clicks the OK button of an alert box, found where the framework puts it, and returns where;
        that the button there says OK is read off the screen (in the harness's fonts)."""
        x, y, width, height = self.ok_button(box)
        raw = os.path.join(self.out_dir, "ocr-window.png")
        large = os.path.join(self.out_dir, "ocr-input.png")
        self.save_window(box, raw)
        self.x("convert", raw, "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-resize", self.ocr_zoom(),
               "-colorspace", "Gray", "-negate", "-threshold", "50%", large)
        # Read at the edge of its skill, tesseract may take the O for a small one ("oK").
        shown = normalised(self.x("tesseract", large, "-", "--psm", "7", check=False))
        if shown.upper() != SHOWN.okButton:
            raise Failed(f"the box shows no OK button: the middle of its button {(x, y, width, height)} reads {shown!r}")
        return self.click_ok(box)

    def click_ok(self, box):
        """Clicks the middle of an alert box's OK button, found where the framework puts it; returns where."""
        x, y, width, height = self.ok_button(box)
        place = x + width // 2, y + height // 2
        self.click(box, *place)
        return place

    def brightest(self, picture, area):
        """How bright the brightest pixel of the area (x, y, width, height) of the picture is: 0 to 1.
        The program's texts are light on dark ground."""
        x, y, width, height = area
        return float(self.x("convert", picture, "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-colorspace", "Gray",
                            "-format", "%[fx:maxima]", "info:"))

    def press_key(self, key):
        """Presses and releases a key, as a hand on the keyboard does: it goes to the window that has
        the keyboard focus (xdotool's key names: Return, space, Escape)."""
        self.x("xdotool", "key", key)

    def focused_window(self):
        return self.x("xdotool", "getwindowfocus", check=False).strip()

    def move_pointer_over(self, window):
        """Moves the pointer across a corner of the window, as a hand on the mouse does; nothing
        when the window has gone meanwhile."""
        for x, y in ((5, 5), (15, 15)):
            self.x("xdotool", "mousemove", "--window", window, str(x), str(y), check=False)

    def request_close(self, window):
        """Sends WM_DELETE_WINDOW, as a window manager does when its close button is clicked."""
        self.xlib.send_close_request(int(window))


class UpdaterRun:
    """One run of the program under zentrak-sim, its log (the program's and the runner's stderr)
    and the runner's report. Where paths.launch is set, it says how to start a program that simulates
    its Zentraks itself (the Windows test program): launch(runner options, report path) gives the
    command and the variables to add to the environment."""

    def __init__(self, desktop, paths, name, runner_options, program=None, launcher=()):
        """launcher: a command that zentrak-sim starts instead, and that starts the program (its
        path last) in the same process."""
        self.desktop = desktop
        self.log_path = os.path.join(desktop.out_dir, name + ".log")
        self.report_path = os.path.join(desktop.out_dir, name + "-report.json")
        environment = desktop.env
        if program is None and getattr(paths, "launch", None):
            program, variables = paths.launch(runner_options, self.report_path)
            environment = dict(desktop.env, **variables)
        command = program or [*paths.chroot_prefix, paths.sim, *runner_options, "--report", self.report_path, "--",
                              *launcher, paths.app]
        if getattr(paths, "chroot_prefix", None):   # inside the root the harness's folder is not there; the package's fonts are
            environment = {name: value for name, value in environment.items() if name != "JUCE_FONT_PATH"}
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen(command, env=environment, stdout=log, stderr=subprocess.STDOUT,
                                            start_new_session=True, preexec_fn=_end_with_the_test)
        desktop.processes.append(self.process)

    def window(self, timeout=PATIENCE):
        """The program's window once it is on the screen (the framework may replace its first one)."""
        def shown():
            for window in self.desktop.windows(WINDOW_TITLE):
                self.pid = self.desktop.pid(window)
                if self.pid:
                    return window
            return None

        def shown_at_full_size():
            window = shown()   # looked up anew each time: a window being replaced disappears
            geometry = self.desktop.geometry(window) if window else None
            return window if geometry and geometry[2:] == self.desktop.window_size else None

        wait_until(shown, f"a window titled {WINDOW_TITLE!r}", timeout)
        # Seen now and then on a loaded machine: the window stays at the framework's first size, 128 x 128.
        try:
            window = wait_until(shown_at_full_size, "the window at its size", timeout=10)
        except Failed:
            window = shown()
            geometry = self.desktop.geometry(window) if window else None
            assert (geometry[2:] if geometry else None) == self.desktop.window_size, "the window's content size"
            raise
        if self.desktop.window_manager in TILING_WINDOW_MANAGERS:
            self.desktop.expect_floating(window)
        elif self.desktop.window_manager:
            self.expect_framed_at_content_size(window)
        return window

    def expect_framed_at_content_size(self, window):
        """Framed by the window manager, the window keeps its content's size and asks for exactly that
        size as its minimum and maximum, whenever the window manager told it its frame."""
        def framed():
            return "=" in self.desktop.x("xprop", "-id", window, "_NET_FRAME_EXTENTS", check=False)

        wait_until(framed, f"the frame that {self.desktop.window_manager} draws", timeout=10)
        size = self.desktop.window_size
        try:   # the size hints follow the frame a moment later
            wait_until(lambda: self.desktop.size_hints(window) == (size, size), "the window's size limits", timeout=5)
        except Failed:
            pass
        assert self.desktop.size_hints(window) == (size, size), \
            f"the window's (minimum, maximum) size in {self.desktop.window_manager}'s frame"
        geometry = self.desktop.geometry(window)
        assert (geometry[2:] if geometry else None) == size, \
            f"the window's content size in {self.desktop.window_manager}'s frame"
        self.desktop.expect_frame_offers_no_resizing(window)

    def log(self):
        with open(self.log_path, errors="replace") as log:
            return log.read()

    def wait_log(self, line, timeout=PATIENCE):
        wait_until(lambda: line in self.log().splitlines(), f"the log line {line!r}", timeout)

    def finish(self, timeout=PATIENCE):
        """Waits for the runner to end; returns its exit status and its report."""
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failed(f"the program did not end within {timeout:.0f} s; its log:\n{self.log()[-2000:]}")
        return status, load_json(self.report_path) if os.path.exists(self.report_path) else {}

    def freeze(self):
        """Stops the program (SIGSTOP), so that the screen can be read before it moves on."""
        os.kill(self.pid, signal.SIGSTOP)

    def thaw(self):
        os.kill(self.pid, signal.SIGCONT)


def publish_screenshots(desktop, names):
    """With ZENTRAK_DOCS_DIR set, the README's screenshots of these names are refreshed from this run."""
    docs = os.environ.get("ZENTRAK_DOCS_DIR")
    if docs:
        for name in names:
            shutil.copy(os.path.join(desktop.out_dir, name), os.path.join(docs, name))

