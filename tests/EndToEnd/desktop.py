"""Drives the Zentrak Firmware Updater as a person would, on an X display of its own.

Each test gets its own Xvfb, starts the real program under the simulated-device runner (zentrak-sim),
finds windows by their titles, clicks where the buttons stand, reads what the screen shows by OCR
(tesseract) and saves a screenshot at every step into the test's output folder. Standard library only.
"""

import argparse
import ctypes
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time

SKIPPED = 77                      # CTest's SKIP_RETURN_CODE for these tests
WINDOW_TITLE = "Zentrak Firmware Updater"
WINDOW_SIZE = (400, 200)
UPDATE_BUTTON = (200, 177)        # the middle of the Update button, relative to the window's content
INFO_TEXT = (0, 88, 400, 24)      # x, y, width, height of the info text line
PATIENCE = 60.0                   # seconds: generous for a loaded two-core machine


class Failed(Exception):
    """A check failed; the message says what was expected and what was found."""


class Skipped(Exception):
    """The test cannot run here; the message says what is missing."""


def expect_equal(what, expected, actual):
    if expected != actual:
        raise Failed(f"{what}: expected {expected!r}, got {actual!r}")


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


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


class Xlib:
    """A connection to the display that stands in for the window manager a desktop has.

    The framework reads the window manager's atoms (WM_STATE, WM_PROTOCOLS, ...) without checking that
    they exist, and a display without them makes its first window fail with BadAtom; a window manager
    creates them, so this does. Its connection stays open while the test runs, since the server forgets
    atoms when its last client leaves. No window manager runs, so the window's size and place on the
    screen are the program's own doing.
    """

    WINDOW_MANAGER_ATOMS = (b"WM_PROTOCOLS", b"WM_DELETE_WINDOW", b"WM_TAKE_FOCUS", b"WM_STATE", b"WM_CHANGE_STATE")

    def __init__(self, display_name):
        self.lib = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        self.lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.lib.XOpenDisplay(display_name.encode())
        if not self.display:
            raise Skipped(f"cannot open the display {display_name}")
        self.atoms = {name: self.lib.XInternAtom(self.display, name, 0) for name in self.WINDOW_MANAGER_ATOMS}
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

    def __init__(self, out_dir):
        missing = [tool for tool in self.REQUIRED_TOOLS if shutil.which(tool) is None]
        if missing:
            raise Skipped("missing tools: " + " ".join(missing) + " (scripts/common.sh installs them)")
        self.out_dir = out_dir
        self.shots = 0
        self.processes = []
        os.makedirs(out_dir, exist_ok=True)
        for old in os.listdir(out_dir):
            os.remove(os.path.join(out_dir, old))

    def __enter__(self):
        try:
            self.display = self._start_xvfb()
            self.env = dict(os.environ, DISPLAY=self.display, OMP_THREAD_LIMIT="1")
            self.env.pop("XAUTHORITY", None)
            self.xlib = Xlib(self.display)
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

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        self._start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                    pass_fds=(write_end,))
        os.close(write_end)
        # Xvfb writes the number and then the line break, and gives up if the pipe closes in between.
        number = b""
        while not number.endswith(b"\n") and select.select([read_end], [], [], PATIENCE)[0]:
            chunk = os.read(read_end, 64)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.endswith(b"\n"):
            raise Skipped("Xvfb did not start")
        return ":" + number.decode().strip()

    def _start(self, command, stderr=subprocess.DEVNULL, **options):
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=stderr, start_new_session=True,
                                   preexec_fn=_end_with_the_test, **options)
        self.processes.append(process)
        return process

    def x(self, *command, check=True):
        """Runs an X tool on this display and returns what it printed."""
        return subprocess.run(command, env=self.env, capture_output=True, text=True, check=check).stdout

    # Looking -----------------------------------------------------------------------------------

    def windows(self, title):
        return self.x("xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(title) + "$", check=False).split()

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

    def pid(self, window):
        """The process that shows the window; None while the window is not fully there."""
        found = re.search(r"= (\d+)", self.x("xprop", "-id", window, "_NET_WM_PID", check=False))
        return int(found.group(1)) if found else None

    def shot(self, step):
        """Saves the whole screen as the next numbered step."""
        self.shots += 1
        path = os.path.join(self.out_dir, f"{self.shots:02d}-{step}.png")
        self.x("import", "-window", "root", path)
        return path

    def save_window(self, window, path):
        self.x("import", "-window", window, path)

    def read(self, window, area=None, mode=6):
        """The text in the window (or an area x, y, w, h of it), as tesseract reads it."""
        raw = os.path.join(self.out_dir, "ocr-window.png")
        large = os.path.join(self.out_dir, "ocr-input.png")
        self.x("import", "-window", window, raw)
        crop = ["-crop", "{2}x{3}+{0}+{1}".format(*area), "+repage"] if area else []
        # Light text on dark ground, scaled up: what tesseract reads best is dark on light and large.
        self.x("convert", raw, *crop, "-resize", "300%", "-colorspace", "Gray", "-negate", large)
        return self.x("tesseract", large, "-", "--psm", str(mode), check=False)

    def info_text(self, window):
        return normalised(self.read(window, INFO_TEXT, mode=7))

    def wait_info_text(self, window, text, timeout=PATIENCE):
        wait_until(lambda: self.info_text(window) == text, f"the info text {text!r}", timeout, interval=0.2)

    def expect_shows(self, window, lines):
        """Every line must be on the screen, each as one line of text."""
        shown = normalised(self.read(window))
        for line in lines:
            if normalised(line) not in shown:
                raise Failed(f"the screen should show {line!r}; it shows {shown!r}")

    # Acting ------------------------------------------------------------------------------------

    def click(self, window, x, y):
        self.x("xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1")

    def click_update(self, window):
        self.wait_info_text(window, "Zentrak detected - click Update to start...")
        self.shot("zentrak-detected")
        self.click(window, *UPDATE_BUTTON)

    def press_ok(self, box):
        """Clicks the OK button of an alert box; it sits below the message, so look at the bottom."""
        _, _, width, height = self.geometry(box)
        top = height * 2 // 3
        raw = os.path.join(self.out_dir, "ocr-window.png")
        large = os.path.join(self.out_dir, "ocr-input.png")
        self.x("import", "-window", box, raw)
        self.x("convert", raw, "-crop", f"{width}x{height - top}+0+{top}", "+repage", "-resize", "300%",
               "-colorspace", "Gray", "-negate", "-threshold", "50%", large)
        words = [line.split("\t") for line in self.x("tesseract", large, "-", "--psm", "11", "tsv").splitlines()[1:]]
        buttons = [w for w in words if len(w) == 12 and "OK" in w[11]]
        if not buttons:
            raise Failed("the box shows no OK button")
        left, word_top, word_width, word_height = (int(v) for v in buttons[-1][6:10])
        self.click(box, (left + word_width // 2) // 3, top + (word_top + word_height // 2) // 3)

    def request_close(self, window):
        """Sends WM_DELETE_WINDOW, as a window manager does when its close button is clicked."""
        self.xlib.send_close_request(int(window))


class UpdaterRun:
    """One run of the program under zentrak-sim, its log (the program's and the runner's stderr)
    and the runner's report."""

    def __init__(self, desktop, paths, name, runner_options, program=None):
        self.desktop = desktop
        self.log_path = os.path.join(desktop.out_dir, name + ".log")
        self.report_path = os.path.join(desktop.out_dir, name + "-report.json")
        command = program or [paths.sim, *runner_options, "--report", self.report_path, "--", paths.app]
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen(command, env=desktop.env, stdout=log, stderr=subprocess.STDOUT,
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
            return window if geometry and geometry[2:] == WINDOW_SIZE else None

        wait_until(shown, f"a window titled {WINDOW_TITLE!r}", timeout)
        # Seen now and then on a loaded machine: the window stays at the framework's first size, 128 x 128.
        try:
            return wait_until(shown_at_full_size, "the window at its size", timeout=10)
        except Failed:
            window = shown()
            geometry = self.desktop.geometry(window) if window else None
            expect_equal("the window's content size", WINDOW_SIZE, geometry[2:] if geometry else None)
            raise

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
        report = {}
        if os.path.exists(self.report_path):
            with open(self.report_path) as file:
                report = json.load(file)
        return status, report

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


def main(cases, argv, paths=("--app", "--sim", "--firmware", "--root")):
    """Runs the case named on the command line, which gets these paths and --out (its folder);
    exit status 0, 1 (failed) or SKIPPED."""
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(cases))
    for name in (*paths, "--out"):
        parser.add_argument(name, required=True)
    paths = parser.parse_args(argv)
    # A test runner's timeout sends SIGTERM: leave through the cleanup, which ends what was started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("SIGTERM"))
    try:
        with Desktop(paths.out) as desktop:
            try:
                cases[paths.case](desktop, paths)
            except (Failed, subprocess.CalledProcessError):
                desktop.shot("at-failure")
                raise
    except Skipped as reason:
        print(f"SKIPPED: {reason}")
        return SKIPPED
    except (Failed, subprocess.CalledProcessError) as failure:
        print(f"FAILED: {failure}\nscreenshots and logs: {paths.out}")
        return 1
    print(f"PASSED; screenshots and logs: {paths.out}")
    return 0
