"""The Windows program under Wine, on an X display of its own (see ../common/desktop.py): it opens
its window and ends when asked to, and its installer installs it and takes it away again; signed
with a certificate, both verify against it and still do so. The installer is also clicked page by
page and read from the screen, run over an installed version and while the program runs; the
program's version resource is read from the file.

Wine has no USB stack for it, so the updates are run by the test program (ZentrakFirmwareUpdaterSimulated.exe):
the shipped program's own objects linked with libusb's Windows core and, in place of its WinUSB
backend, one that attaches the simulated Zentrak, described by ZENTRAK_SIM in zentrak-sim's words
(Simulator/windows). Each case is used as a person would, as its Linux twin in ../EndToEnd is, and
one case shows that the test program is the shipped one but for that backend.

Each case has a Wine prefix of its own (conftest.py): a copy of the one the case wine-prefix makes."""

import calendar
import copy
import getpass
import glob
import importlib.util
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import pytest

from desktop import (PATIENCE, UPDATE_BUTTON, WINDOW_TITLE, Failed, UpdaterRun, fonts, normalised, publish_screenshots,
                     wait_until)
from harness import cases
from window_texts import SHOWN

# The Linux cases, whose checks and texts these share.
_spec = importlib.util.spec_from_file_location(
    "end_to_end", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "EndToEnd", "cases.py"))
linux = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(linux)

INSTALL_FOLDER = r"C:\Program Files\Zentrak Firmware Updater"
PROGRAM = INSTALL_FOLDER + r"\ZentrakFirmwareUpdater.exe"
START_MENU_ENTRY = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Zentrak Firmware Updater.lnk"
TROUBLESHOOTING = INSTALL_FOLDER + r"\Troubleshooting.txt"
NOTEPAD = r"C:\windows\notepad.exe"
TROUBLESHOOTING_ENTRY = (r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs"
                         r"\Zentrak Firmware Updater - Troubleshooting.lnk")
# The page as the Windows build makes it from docs/troubleshooting.md (the build tests/Windows names).
TROUBLESHOOTING_PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "windows", "Troubleshooting.txt")
# The user's own application-data folder, %LOCALAPPDATA%, as Wine makes it for the user running it.
LOG_FOLDER = r"C:\users\%s\AppData\Local\Zentrak Firmware Updater\logs"
FIRST_LINE = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z Zentrak Firmware Updater \d+\.\d+\.\d+, "
                        r"firmware 2\.0\.2, libusb \d+\.\d+\.\d+\.\d+\S*, Windows.*")


class Wine:
    """A Wine prefix (made on first use) whose programs show on the test's display,
    in the harness's fonts or the family given."""

    def __init__(self, desktop, prefix, font_family=None):
        self.desktop = desktop
        self.prefix = prefix
        # No prompts to install Wine's .NET and browser engines: the program needs neither.
        if shutil.which("wine") is None:
            raise Failed("Wine is not installed (scripts/build-windows.sh installs it)")
        font_variables = fonts.wine_environment(font_family)
        desktop.env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", **font_variables)
        # Wine keeps every font it has met in the prefix's registry, and draws in them later too, found
        # by fontconfig or not: a prefix made with other fonts is made anew.
        made_with = os.path.join(prefix, "made-with-fonts")
        try:
            with open(made_with) as file:
                fonts_of_prefix = file.read()
        except FileNotFoundError:
            fonts_of_prefix = None
        if not os.path.exists(os.path.join(prefix, "system.reg")) or fonts_of_prefix != font_variables["FONTCONFIG_FILE"]:
            shutil.rmtree(prefix, ignore_errors=True)
            self.run("wineboot", "--init")
            with open(made_with, "w") as file:
                file.write(font_variables["FONTCONFIG_FILE"])

    def run(self, *command):
        """Runs a command in the prefix and waits until every Windows process it started has ended."""
        self.desktop.x(*command)
        self.desktop.x("wineserver", "--wait")

    def path(self, windows_path):
        """Where a path on drive C: is in this machine's file system."""
        drive, rest = windows_path.split(":\\", 1)
        assert drive == "C", "the drive"
        return os.path.join(self.prefix, "drive_c", *rest.split("\\"))

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        # Wine's own processes outlive a program; they must not stay attached to this test's display.
        self.desktop.x("wineserver", "--kill", check=False)


@pytest.mark.never_skipped
@pytest.mark.makes_wine_prefix
def test_wine_prefix(desktop, paths):
    """The prefix that every other case copies (conftest.py), made anew once per test run."""
    shutil.rmtree(paths.wine_prefix, ignore_errors=True)
    with Wine(desktop, paths.wine_prefix) as wine:
        assert os.path.isdir(wine.path(r"C:\windows\system32")), "the made prefix's system folder"


def shortcut(path):
    """The target, the icon file and the arguments of a Windows shortcut (.lnk: the Shell Link binary format)."""
    with open(path, "rb") as file:
        data = file.read()
    flags, = struct.unpack_from("<I", data, 0x14)
    offset = 0x4C
    if flags & 0x01:                      # a target ID list comes first: skip it
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    if not flags & 0x02:
        raise Failed(f"the shortcut {path} holds no path of its target")
    link_info_size, _, _, _, base_path_at = struct.unpack_from("<5I", data, offset)
    target = data[offset + base_path_at:].split(b"\0", 1)[0].decode("latin-1")
    offset += link_info_size
    strings = {}
    for flag, name in ((0x04, "name"), (0x08, "relative path"), (0x10, "working folder"),
                       (0x20, "arguments"), (0x40, "icon")):
        if flags & flag:
            count, = struct.unpack_from("<H", data, offset)
            size = count * 2 if flags & 0x80 else count
            raw = data[offset + 2:offset + 2 + size]
            strings[name] = raw.decode("utf-16-le" if flags & 0x80 else "latin-1").rstrip("\0")
            offset += 2 + size
    return target, strings.get("icon"), strings.get("arguments")


def expect_waiting_bar_moves(desktop, window, shots=6, apart=0.15):
    """The waiting bar's stripes move: shots of the bar a moment apart show different pictures. The
    stripes' period (0.72 s) is no multiple of the time between shots, so a moving bar shows at
    least three pictures in six shots, and a still one shows one."""
    pictures = set()
    for shot in range(shots):
        raw = os.path.join(desktop.out_dir, f"waiting-bar-window-{shot}.png")
        bar = os.path.join(desktop.out_dir, f"waiting-bar-{shot}.png")
        desktop.save_window(window, raw)
        desktop.x("convert", raw, "-crop", "{2}x{3}+{0}+{1}".format(*desktop.scaled(linux.PROGRESS_BAR)), "+repage", bar)
        pictures.add(desktop.x("identify", "-format", "%#", bar))
        time.sleep(apart)
    print(f"measured: the waiting bar showed {len(pictures)} different pictures in {shots} shots {apart} s apart")
    if len(pictures) < 3:
        raise Failed(f"the waiting bar stands still: {len(pictures)} different pictures in {shots} shots "
                     f"{apart} s apart (waiting-bar-*.png)")


@pytest.mark.also_framed
def test_starts_under_wine(desktop, paths):
    """The window opens at its size, looking for a Zentrak, with the waiting bar's stripes moving,
    and a close request ends the program.
    The run leaves its log file in the user's local application-data folder, headed by the line
    that names the program's, the firmware's and libusb's versions and the system."""
    with Wine(desktop, paths.wine_prefix) as wine:
        logs = wine.path(LOG_FOLDER % getpass.getuser())
        shutil.rmtree(logs, ignore_errors=True)
        run = UpdaterRun(desktop, paths, "program", [], program=["wine", paths.exe])
        window = run.window()
        desktop.wait_info_text(window, SHOWN.lookingForZentrak)
        desktop.shot("looking-for-zentrak")
        expect_waiting_bar_moves(desktop, window)
        desktop.save_window(window, os.path.join(desktop.out_dir, "window-windows.png"))
        publish_screenshots(desktop, ("window-windows.png",))
        desktop.request_close(window)
        status, _ = run.finish()
        assert status == 0, "the program's exit status"

        files = glob.glob(os.path.join(logs, "run-*Z.log"))
        assert len(files) == 1, "the run's log files in " + logs
        with open(files[0], encoding="utf-8") as file:
            first_line = file.readline().rstrip("\n")
        print("the log's first line:", first_line)
        if not FIRST_LINE.fullmatch(first_line):
            raise Failed(f"the log's first line does not name the versions and the system: {first_line!r}")


def test_installer(desktop, paths, check_installed=lambda wine: None):
    """Installed silently: the program where the Start-menu entry points, with its icon, and the
    troubleshooting page beside it with an entry of its own that opens it in Notepad; uninstalled silently: the program, its
    folder and the entries gone. check_installed(wine) looks at the installed files before that."""
    with Wine(desktop, paths.wine_prefix) as wine:
        wine.run("wine", paths.installer, "/S")
        target, icon, _ = shortcut(wine.path(START_MENU_ENTRY))
        assert target == PROGRAM, "the Start-menu entry's target"
        assert icon == PROGRAM, "the Start-menu entry's icon"
        with open(wine.path(PROGRAM), "rb") as installed, open(paths.exe, "rb") as built:
            if installed.read() != built.read():
                raise Failed(f"the installed {PROGRAM} is not the program that was built")
        # In Notepad, as the finish page opens it: the program set for .txt files may be none.
        target, _, arguments = shortcut(wine.path(TROUBLESHOOTING_ENTRY))
        assert (target, arguments) == (NOTEPAD, f'"{TROUBLESHOOTING}"'), \
            "the troubleshooting entry's program and what it opens"
        with open(wine.path(TROUBLESHOOTING), "rb") as installed, open(TROUBLESHOOTING_PAGE, "rb") as page:
            if installed.read() != page.read():
                raise Failed(f"the installed {TROUBLESHOOTING} is not the page the build made, {TROUBLESHOOTING_PAGE}")
        check_installed(wine)

        wine.run("wine", wine.path(INSTALL_FOLDER + r"\Uninstall.exe"), "/S")
        left = [p for p in (INSTALL_FOLDER, START_MENU_ENTRY, TROUBLESHOOTING_ENTRY) if os.path.exists(wine.path(p))]
        assert left == [], "what the uninstaller left"


SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")


def run(command, **options):
    """Runs a command; its output is shown only when it fails."""
    done = subprocess.run(command, capture_output=True, text=True, **options)
    if done.returncode != 0:
        raise Failed(f"{' '.join(command)} ended with {done.returncode}:\n{done.stdout}{done.stderr}")
    return done.stdout


def throwaway_certificate(folder, name):
    """A certificate authority of this test's own and a code-signing certificate it issues, as a
    PKCS#12 file with its password; returns (the authority's certificate, the PKCS#12, the password)."""
    os.makedirs(folder)
    at = lambda file: os.path.join(folder, file)
    with open(at("signer.ext"), "w") as extensions:
        extensions.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                         "extendedKeyUsage=codeSigning\n")
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={name} authority",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
         "-keyout", at("authority.key"), "-out", at("authority.pem")])
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={name} signer",
         "-keyout", at("signer.key"), "-out", at("signer.csr")])
    run(["openssl", "x509", "-req", "-in", at("signer.csr"), "-CA", at("authority.pem"), "-CAkey", at("authority.key"),
         "-set_serial", "2", "-days", "2", "-extfile", at("signer.ext"), "-out", at("signer.pem")])
    password = "a throwaway password"
    run(["openssl", "pkcs12", "-export", "-inkey", at("signer.key"), "-in", at("signer.pem"),
         "-certfile", at("authority.pem"), "-passout", "pass:" + password, "-out", at("signer.p12")])
    return at("authority.pem"), at("signer.p12"), password


def verify(file, authority):
    """osslsigncode's verdict on the file's signature, checked against this authority only."""
    done = subprocess.run(["osslsigncode", "verify", "-CAfile", authority, "-in", file], capture_output=True, text=True)
    return done.returncode == 0 and "Signature verification: ok" in done.stdout, done.stdout + done.stderr


def expect_signed_by(file, authority, stranger):
    """The file verifies against the authority that issued its certificate, and not against another."""
    good, report = verify(file, authority)
    if not good:
        raise Failed(f"{file} does not verify against the certificate it was signed with:\n{report}")
    good, other = verify(file, stranger)
    if good:
        raise Failed(f"{file} verifies against an authority that did not issue its certificate:\n{other}")
    print(f"osslsigncode verify {os.path.basename(file)}:\n  " + "\n  ".join(
        line for line in report.splitlines() if re.match(r"(Current|Calculated) PE checksum|Signature verification", line)))


@pytest.mark.never_skipped   # signing must be shown to work: the case fails where it cannot run
@pytest.mark.long_running    # it installs and starts too
def test_signed(desktop, paths):
    """Signed with a throwaway certificate by the release's signing step: the program, the
    installer and the uninstaller the installer writes verify against that certificate's authority
    (and not against another one), the installer holds the signed program, and both still start
    under Wine."""
    missing = [tool for tool in ("openssl", "osslsigncode", "makensis") if shutil.which(tool) is None]
    if missing:
        raise Failed("missing tools: " + " ".join(missing) + " (scripts/build-windows.sh installs them)")
    authority, pkcs12, password = throwaway_certificate(os.path.join(desktop.out_dir, "certificate"), "Zentrak test")
    stranger, _, _ = throwaway_certificate(os.path.join(desktop.out_dir, "other-certificate"), "Somebody else")
    out = os.path.join(desktop.out_dir, "signed")
    environment = dict(os.environ, ZENTRAK_SIGN_PKCS12=pkcs12, ZENTRAK_SIGN_PASSWORD=password)
    environment.pop("ZENTRAK_SIGN_TIMESTAMP_URL", None)   # no network here
    made = run([os.path.join(SCRIPTS, "windows-package.sh"), os.path.dirname(paths.exe), out], env=environment)
    paths.exe, paths.installer = made.split()[-2:]

    for file in (paths.exe, paths.installer):
        expect_signed_by(file, authority, stranger)
    test_starts_under_wine(desktop, paths)
    test_installer(desktop, paths, lambda wine: expect_signed_by(wine.path(INSTALL_FOLDER + r"\Uninstall.exe"),
                                                            authority, stranger))


#==================================================================================================
# The texts in each font family Wine may give the Windows program (it asks for Verdana, which Wine
# lacks, and takes what fontconfig offers), at 100 % and 200 %: read from the pixels alone, since
# tesseract is sure of none but the harness's fonts.

WINDOW_TEXT_ROWS = {"heading": (0, 65, 400, 20), "info text": (0, 90, 400, 20)}
UPDATE_BUTTON_MIDDLE = (170, 170, 60, 14)   # inside the Update button's frame: its word
BOX_TEXT_TOP, BOX_RIGHT_GAP = 30, (8, 3)    # the box's text starts 30 down; nothing but its outline in its right 8
ENABLED_TEXT = 0.8                          # brighter than the word of a disabled button, which is half as bright


def cuts_in_window(desktop, picture, family):
    """A text cut at its place's ends lights the place's first or last column."""
    cuts = []
    for what, row in WINDOW_TEXT_ROWS.items():
        x, y, width, height = desktop.scaled(row)
        for column in (x, x + width - 1):
            if desktop.brightest(picture, (column, y, 1, height)) > 0.5:
                cuts.append(f"the {what} reaches column {column} of its place in {family} at {desktop.scale * 100} %")
    return cuts


def cuts_in_box(desktop, box, picture, family):
    """The box wraps its text to its width and grows to hold it; a text that does not fit reaches
    the gap inside its right edge, above its button."""
    _, _, width, _ = desktop.geometry(box)
    gap, outline = desktop.scaled(BOX_RIGHT_GAP)
    top, = desktop.scaled((BOX_TEXT_TOP,))
    _, button_middle, _, _ = desktop.ok_button(box)
    band = (width - gap, top, gap - outline, button_middle - top)
    if desktop.brightest(picture, band) > 0.5:
        return [f"the final box's text reaches the gap inside its right edge {band} in {family} at {desktop.scale * 100} %"]
    return []


@pytest.mark.never_skipped
@pytest.mark.screen(2048, 1536)
def test_texts_fit_under_wine(desktop, paths):
    """In each family (in a prefix of its own) and at each scale (Wine's dots per inch): the window and
    the final box of an update, their texts whole, each picture kept as window-FAMILY-SCALE.png and
    final-box-FAMILY-SCALE.png. On a screen of 1024 by 768 of the program's units at either scale: on a
    smaller one the framework narrows the box more than its text (at 200 % of 1024 by 768 it cut
    the success text at its right edge)."""
    cuts = []
    for family in fonts.FAMILIES:
        for scale in (1, 2):
            name = f"{family.replace(' ', '-').lower()}-{scale * 100}"
            with Wine(desktop, f"{paths.wine_prefix}-{family.replace(' ', '-')}", family) as wine:
                wine.run("wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                         "/d", str(96 * scale), "/f")
                desktop.set_scale(scale)
                SimulatedUpdates(desktop, paths, wine)
                run = UpdaterRun(desktop, paths, name, ["--fast", "--plug-after", "1"])
                picture = os.path.join(desktop.out_dir, f"window-{name}.png")

                def button_enabled():   # the window looked up anew: the framework may replace its first one
                    shown = desktop.windows(WINDOW_TITLE)
                    if shown:
                        desktop.save_window(shown[0], picture)
                    return shown and desktop.brightest(picture, desktop.scaled(UPDATE_BUTTON_MIDDLE)) > ENABLED_TEXT

                wait_until(button_enabled, f"the Update button enabled in {family}", interval=0.2)
                window = desktop.windows(WINDOW_TITLE)[0]
                cuts += cuts_in_window(desktop, picture, family)
                desktop.click(window, *desktop.scaled(UPDATE_BUTTON))
                box = desktop.wait_window("Update Complete")
                picture = os.path.join(desktop.out_dir, f"final-box-{name}.png")

                def painted():
                    desktop.save_window(box, picture)
                    return desktop.brightest(picture, desktop.ok_button(box)) > 0.5

                wait_until(painted, f"the final box painted in {family}", interval=0.2)
                cuts += cuts_in_box(desktop, box, picture, family)
                desktop.click_ok(box)
                expect_exited_cleanly(run.finish()[0])
    if cuts:
        raise Failed("texts cut: " + "; ".join(cuts))



#==================================================================================================
# The installer as a musician meets it: its pages, a second run over an installed version or while
# the program runs, and what the uninstaller leaves. Each case in a Wine prefix of its own, made anew.

SETUP_TITLE = "Zentrak Firmware Updater Setup"
UNINSTALL_TITLE = "Zentrak Firmware Updater Uninstall"
# What a Windows user sees of the program under Notepad: the troubleshooting page, opened by the finish page.
NOTEPAD_TITLE = "Troubleshooting.txt - Notepad"
# The libraries the program contains, each with a line its notice must carry.
NOTICES = {
    "JUCE 7.0.5": "Raw Material Software",
    "libusb": "GNU Lesser General Public",
    "libpng": "PNG Reference Library",
    "libjpeg-turbo": "Independent JPEG Group",
    "zlib": "Jean-loup Gailly",
}
OCR_SCALE = 3


def screen_text(desktop, window, name):
    """The text of a window as tesseract reads it (dark words on light ground, enlarged), and its
    picture kept as NAME.png; with the words' places (tesseract's TSV rows, in the window's pixels).
    A second reading of the picture without fine dots reads the line with the keyboard focus,
    whose dotted frame hides it otherwise."""
    shot = os.path.join(desktop.out_dir, name + ".png")
    desktop.x("import", "-window", window, shot)
    texts, words = [], []
    for variant, smoothing in (("ocr", []), ("ocr-smoothed", ["-statistic", "median", "5x5"])):
        large = os.path.join(desktop.out_dir, f"{name}-{variant}.png")
        desktop.x("convert", shot, "-resize", f"{OCR_SCALE * 100}%", "-colorspace", "Gray", *smoothing, large)
        texts.append(normalised(desktop.x("tesseract", large, "-", "--psm", "3")))
        words += ocr_words(desktop, large)
    return " | ".join(texts), words


def ocr_words(desktop, large):
    """The words tesseract reads in a picture enlarged OCR_SCALE times, with their places in the
    picture as it was: [(word, left, top, width, height)]."""
    rows = [row.split("\t") for row in desktop.x("tesseract", large, "-", "--psm", "11", "tsv").splitlines()[1:]]
    return [(row[11].strip(), *(int(value) // OCR_SCALE for value in row[6:10]))
            for row in rows if len(row) == 12 and row[11].strip()]


def loose(text):
    """Words only, in lower case: what OCR reads alike whatever the quotation marks and signs."""
    return " ".join(re.sub(r"[^a-z0-9]+", " ", text.lower()).split())


def titled(desktop, title):
    """The windows of that title (NSIS's windows end their title with a blank under Wine)."""
    return desktop.x("xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(title) + " ?$", check=False).split()


def wait_page(desktop, title, phrases, name):
    """Waits until the window of that title shows every phrase; returns it, its text and its words."""
    def shown():
        for window in titled(desktop, title):
            text, words = screen_text(desktop, window, name)
            if all(loose(phrase) in loose(text) for phrase in phrases):
                return window, text, words
        return None
    try:
        return wait_until(shown, f"a window {title!r} that shows {phrases}", interval=0.5)
    except Failed:
        texts = [screen_text(desktop, window, name)[0] for window in titled(desktop, title)]
        raise Failed(f"no window {title!r} shows {phrases}; they show {texts}")


def press(desktop, window, key="Return"):
    """Presses a key in the window, as a hand on the keyboard does: Return presses the page's default
    button (I Agree, Install, Next, Finish, Retry). With no window manager the keyboard follows the
    pointer, so the pointer rests on the window first."""
    desktop.x("xdotool", "mousemove", "--window", window, "20", "20")
    desktop.x("xdotool", "key", key)


def start_windows_program(desktop, *command):
    process = subprocess.Popen(["wine", *command], env=desktop.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    desktop.processes.append(process)
    return process


# Where Windows lists the Zentrak's bootloader once it has seen it, and the driver it bound (here WinUSB).
DEVICE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Enum\USB\VID_0483&PID_DF11\205F32815748"


def windows_processes(desktop):
    """Windows' process list: [(name, parent's process id, process id)]."""
    listing = subprocess.run(["wine", "wmic", "process", "get", "Name,ParentProcessId,ProcessId"], env=desktop.env,
                             capture_output=True, timeout=PATIENCE).stdout.decode("utf-16", "replace")
    return [tuple(row.split()) for row in listing.splitlines()[1:] if len(row.split()) == 3]


def children(desktop, parent, name):
    """The process ids of the running processes of that name that the process parent started (any, None)."""
    return [pid for found, started_by, pid in windows_processes(desktop)
            if found.lower() == name.lower() and parent in (None, started_by)]


def expect_on_top_and_active(desktop, window, title):
    """The window is above the others and has the keyboard: under a window manager, the top of its
    stacking and its active window; on a bare server, where the keyboard follows the pointer and no
    window is active, the top of X's own stacking of the visible top-level windows."""
    if desktop.window_manager:
        on_top, active = desktop.stacking()[-1:], desktop.x("xdotool", "getactivewindow", check=False).split()
    else:
        visible = {int(found) for found in desktop.x("xdotool", "search", "--onlyvisible", "--name", ".",
                                                     check=False).split()}
        # xwininfo lists the root's children from the top down.
        listed = re.findall(r"^\s+(0x[0-9a-f]+) ", desktop.x("xwininfo", "-root", "-children"), re.M)
        on_top, active = [int(found, 16) for found in listed if int(found, 16) in visible][:1], [window]
    print(f"on top: {on_top}, active: {active}; {title!r} is {window}")
    if on_top != [int(window)] or active != [window]:
        names = {found: desktop.x("xdotool", "getwindowname", str(found), check=False).strip()
                 for found in on_top + [int(found) for found in active]}
        raise Failed(f"{title!r} is not on top and active: on top {on_top}, active {active} ({names})")


def process_id(desktop, name, parent=False):
    """The process id of the one running process of that name, or (parent) that of the process that started it."""
    found = [row for row in windows_processes(desktop) if row[0].lower() == name.lower()]
    if len(found) != 1:
        raise Failed(f"{len(found)} processes named {name} in Windows' list: {windows_processes(desktop)}")
    return found[0][1 if parent else 2]


@pytest.mark.never_skipped
@pytest.mark.also_framed
@pytest.mark.parametrize("driver_set_up", [pytest.param(False, id="installer-pages"),
                                           pytest.param(True, id="installer-pages-driver-set-up")])
def test_installer_pages(desktop, paths, driver_set_up):
    """The installer clicked page by page, each page read from the screen: the licence (the
    program's own, under its own name, not the installer maker's), shown for information with Next;
    the folder; the driver page, which Cancel (Escape) does not end now that the files are in place;
    the finish page. Without the WinUSB driver for the Zentrak the driver page says the
    troubleshooting page's words with their warning, the finish page ticks the steps and not the
    updater, and finishing with the updater ticked too (by Space) opens the steps alone, on top and
    active once the installer's Explorer, which would start the updater, has ended; with it (driver_set_up: Windows' list of devices
    names WinUSB for the bootloader) the page says it is set up, the finish page ticks the updater
    only, and finishing starts it (by Explorer, as the logged-on user). The
    uninstaller's first page says what stays: the log files, in the user's own folder, and the driver."""
    with Wine(desktop, paths.wine_prefix) as wine:
        if driver_set_up:
            wine.run("wine", "reg", "add", DEVICE_KEY, "/v", "Service", "/d", "WinUSB", "/f")
        start_windows_program(desktop, paths.installer)
        window, text, _ = wait_page(desktop, SETUP_TITLE, ["Licence", "GNU GENERAL PUBLIC LICENSE",
                                                          "Updater 2.0.0", "Next"], "page-1-licence")
        asking = [phrase for phrase in ("Nullsoft", "I Agree", "You must accept") if loose(phrase) in loose(text)]
        assert asking == [], "what the licence page says of its maker and of accepting"
        press(desktop, window)
        window, _, _ = wait_page(desktop, SETUP_TITLE, ["Choose Install Location"], "page-2-folder")
        press(desktop, window)
        if driver_set_up:
            driver_words = ["The driver for the Zentrak", "is already set up on this computer"]
        else:
            with open(TROUBLESHOOTING_PAGE, encoding="utf-8-sig") as page:
                set_up = re.search(r"^Setting up the computer once\n=+\n\n(.*?)\n\n", page.read(), re.M | re.S)
            if set_up is None:
                raise Failed(f"{TROUBLESHOOTING_PAGE} has no set-up section after a heading")
            first_sentence = normalised(set_up.group(1)).split(". ")[0]
            driver_words = ["The driver for the Zentrak", first_sentence, "Warning", "audio interface",
                            "troubleshooting page"]
        window, text, _ = wait_page(desktop, SETUP_TITLE, driver_words, "page-3-driver")
        print("the driver page:", text)
        press(desktop, window, "Escape")
        press(desktop, window)
        window, text, words = wait_page(desktop, SETUP_TITLE, ["Run Zentrak Firmware Updater",
                                                              "Open the steps to install the driver"], "page-4-finish")
        ticks = ticked_boxes(desktop, window, words, ("Run", "Open"))
        assert ticks == {"Run": driver_set_up, "Open": not driver_set_up}, "the finish page's options, ticked"
        if not driver_set_up:
            press(desktop, window, "space")   # the updater ticked too, by the box that has the focus
            ticks = ticked_boxes(desktop, window, words, ("Run", "Open"))
            assert ticks == {"Run": True, "Open": True}, "the finish page's options, Run ticked by Space"
        installer_process = process_id(desktop, os.path.basename(paths.installer))
        press(desktop, window)

        if driver_set_up:
            updater = wait_until(lambda: desktop.windows(WINDOW_TITLE), "the updater's window")[0]
            # Started by Explorer, whose own process has ended by now: not by the installer.
            started_by = process_id(desktop, "ZentrakFirmwareUpdater.exe", parent=True)
            print(f"the updater was started by process {started_by}; the installer was {installer_process}")
            if started_by == installer_process:
                raise Failed("the installer started the updater itself, with its administrator's rights")
            desktop.request_close(updater)
            wait_until(lambda: not desktop.windows(WINDOW_TITLE), "the updater's window closed")
        else:
            steps = wait_until(lambda: titled(desktop, NOTEPAD_TITLE), "the steps in Notepad")[0]
            # Whatever the installer has Explorer start (the updater, ticked) has been started once
            # that Explorer has ended: the updater's window, if any, comes before the steps are judged.
            wait_until(lambda: not children(desktop, installer_process, "explorer.exe"),
                       "the installer's Explorer ended", interval=0.5)
            if children(desktop, None, "ZentrakFirmwareUpdater.exe"):
                desktop.wait_window(WINDOW_TITLE)
            expect_on_top_and_active(desktop, steps, NOTEPAD_TITLE)
            assert desktop.windows(WINDOW_TITLE) == [], "updater windows over the steps"
            notepad, text, _ = wait_page(desktop, NOTEPAD_TITLE, ["Setting up the computer once", "Windows needs",
                                                                  "WinUSB"], "steps-opened")
            print("the page opened at:", text[:300])
            desktop.request_close(notepad)
        desktop.x("wineserver", "--wait")

        start_windows_program(desktop, wine.path(INSTALL_FOLDER + r"\Uninstall.exe"))
        # The folder as OCR reads it (its backslashes as other signs), not the name of a variable.
        _, text, _ = wait_page(desktop, UNINSTALL_TITLE,
                               ["What stays on this computer", "stay in C", "AppData",
                                "Local", "Zentrak Firmware Updater", "logs", "WinUSB", "0483 DF11", "Device Manager"],
                               "uninstall-1-what-stays")
        print("the uninstaller's first page:", text)
        assert ("localappdata" in loose(text)) is False, "what the uninstaller's page says of %LOCALAPPDATA%"


# Windows' scale for the user's screen, in dots per inch (96: 100 %), as Wine keeps it.
SCREEN_DPI_KEY = r"HKCU\Control Panel\Desktop"
# The installer's version line (its branding text), on every page but the full-window finish page.
VERSION_LINE = "Zentrak Firmware Updater 2.0.0"


def at_dpi(wine, dpi):
    """Windows set to that scale for the programs started from now on."""
    wine.run("wine", "reg", "add", SCREEN_DPI_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f")


def version_line_box(desktop, shot):
    """The box (left, top, width, height) of the version line in a page's picture, read with its light
    grey made black (as it is, OCR misreads it)."""
    large = os.path.splitext(shot)[0] + "-version-line.png"
    desktop.x("convert", shot, "-colorspace", "Gray", "-threshold", "85%", "-resize", f"{OCR_SCALE * 100}%", large)
    words = ocr_words(desktop, large)
    names = VERSION_LINE.split()
    row = next((words[index:index + len(names)] for index in range(len(words) - len(names) + 1)
                if [word for word, *_ in words[index:index + len(names)]] == names), None)
    if row is None:
        raise Failed(f"no {VERSION_LINE!r} in {shot}: {[word for word, *_ in words]}")
    left, top = min(place[1] for place in row), min(place[2] for place in row)
    right, bottom = max(place[1] + place[3] for place in row), max(place[2] + place[4] for place in row)
    return left, top, right - left, bottom - top


def rows_with_marks(desktop, shot, box, margin=3):
    """The rows of pixels in the box (with a margin) that are not all one shade: where something is drawn."""
    left, top, width, height = box
    raw = subprocess.run(["convert", shot, "-crop", f"{width}x{height + 2 * margin}+{left}+{top - margin}", "+repage",
                          "-colorspace", "Gray", "-depth", "8", "gray:-"], env=desktop.env, capture_output=True,
                         check=True).stdout
    rows = [raw[at:at + width] for at in range(0, len(raw), width)]
    return [top - margin + index for index, row in enumerate(rows) if max(row) - min(row) > 24]


@pytest.mark.never_skipped
def test_installer_finish_page_at_200_percent(desktop, paths):
    """At 200 % (192 DPI) the installer is drawn at that scale, twice its size at 100 %, with its version
    line at the bottom of the pages with a header; the finish page, beside its picture, has none:
    where the line stands on those pages, nothing is drawn (no line left half under the picture's
    bottom edge)."""
    with Wine(desktop, paths.wine_prefix) as wine:
        sizes = {}
        for dpi in (96, 192):
            at_dpi(wine, dpi)
            start_windows_program(desktop, paths.installer)
            window, _, _ = wait_page(desktop, SETUP_TITLE, ["Licence"], f"licence-{dpi}")
            sizes[dpi] = desktop.geometry(window)[2:]
            if dpi == 96:
                desktop.x("wineserver", "--kill")
        print(f"measured: the installer's window is {sizes[96]} at 96 DPI and {sizes[192]} at 192 DPI")
        if not all(1.8 <= at_200 / at_100 <= 2.2 for at_100, at_200 in zip(sizes[96], sizes[192])):
            raise Failed(f"the installer at 192 DPI is not drawn at twice its 96-DPI size: {sizes}")
        # The line is the window's own, at one place on every page with a header.
        box = version_line_box(desktop, os.path.join(desktop.out_dir, "licence-192.png"))
        print("measured: the version line's box on the licence page:", box)
        press(desktop, window)
        window, _, _ = wait_page(desktop, SETUP_TITLE, ["Choose Install Location"], "folder-192")
        press(desktop, window)
        window, _, _ = wait_page(desktop, SETUP_TITLE, ["The driver for the Zentrak"], "driver-192")
        press(desktop, window)
        wait_page(desktop, SETUP_TITLE, ["Open the steps to install the driver"], "finish-192")
        marked = rows_with_marks(desktop, os.path.join(desktop.out_dir, "finish-192.png"), box)
        assert marked == [], \
            "rows of the finish page drawn on where the other pages' version line stands (finish-192.png)"


def expect_says(where, text, phrases):
    missing = [phrase for phrase in phrases if loose(phrase) not in loose(text)]
    if missing:
        raise Failed(f"{where} does not say {missing}: {text!r}")


def ticked_boxes(desktop, window, words, labels):
    """Whether the check box left of each label (its first word) is ticked: the middle of a ticked
    box is dark with its mark, that of an empty one as light as the page."""
    shot = os.path.join(desktop.out_dir, "boxes.png")
    desktop.x("import", "-window", window, shot)
    ticks = {}
    for label in labels:
        place = next((place for word, *place in words if word == label), None)
        if place is None:
            raise Failed(f"no {label!r} on the page: {[word for word, *_ in words]}")
        left, top, _, height = place
        # The box (12 pixels) stands 5 pixels left of its label, its middle level with the text's.
        middle = f"8x8+{left - 15}+{top + height // 2 - 4}"
        mean = float(desktop.x("convert", shot, "-crop", middle, "+repage", "-colorspace", "Gray",
                               "-format", "%[fx:mean]", "info:"))
        print(f"measured: the box of {label!r} is {mean:.2f} light in its middle")
        ticks[label] = mean < 0.9
    return ticks


def registry_keys(wine, hive, key):
    """The values of a key, and of each key below it, as Wine keeps them in the prefix's file
    (system.reg): {key: {name: value as written}}."""
    with open(os.path.join(wine.prefix, hive), encoding="utf-8", errors="replace") as file:
        text = file.read()
    found = {}
    for block in re.split(r"\n(?=\[)", text):
        head = re.match(r"\[([^\]]+)\]", block)
        if head and head.group(1).startswith(key):
            found[head.group(1)] = dict(re.findall(r'^"([^"]+)"=(.*)$', block, re.M))
    return found


def uninstall_entries(wine):
    """The Apps list's entries of the program: (key, its values)."""
    keys = registry_keys(wine, "system.reg", r"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\")
    return [(key, values) for key, values in keys.items() if values.get("DisplayName") == '"Zentrak Firmware Updater"']


@pytest.mark.never_skipped
def test_installer_upgrades_in_place(desktop, paths):
    """Installed into a folder of the musician's choosing, then installed again without naming it:
    the second run upgrades the installed one there (no second copy, one entry in the Apps list,
    which shows a size). The folder holds the licence and the notices of the libraries the program
    contains; the uninstaller takes them and leaves the log files."""
    chosen = r"C:\Music\Zentrak"   # no blank: Wine would quote it, and /D= takes no quotes
    with Wine(desktop, paths.wine_prefix) as wine:
        wine.run("wine", paths.installer, "/S", "/D=" + chosen)
        program = wine.path(chosen + r"\ZentrakFirmwareUpdater.exe")
        os.utime(program, (0, 0))   # so that a rewrite shows
        wine.run("wine", paths.installer, "/S")
        assert os.path.exists(wine.path(INSTALL_FOLDER)) is False, "a copy in the default folder"
        if os.stat(program).st_mtime == 0:
            raise Failed(f"the second run did not write {program}")
        entries = uninstall_entries(wine)
        print("the Apps list's entries:", entries)
        assert len(entries) == 1, "entries in the Apps list"
        values = entries[0][1]
        assert values.get("InstallLocation") == '"%s"' % chosen.replace("\\", "\\\\"), "the entry's folder"
        size = int(values.get("EstimatedSize", "dword:0").split(":")[1], 16)
        files = sum(os.path.getsize(os.path.join(wine.path(chosen), name)) for name in os.listdir(wine.path(chosen)))
        print(f"measured: the Apps list's size {size} KB, the folder's files {files // 1024} KB")
        if not files // 1024 <= size <= files // 1024 + 8:
            raise Failed(f"the Apps list's size is {size} KB for {files // 1024} KB of files")

        build = os.path.dirname(paths.installer)
        for name in ("License.txt", "Notices.txt"):
            with open(wine.path(chosen + "\\" + name), "rb") as installed, open(os.path.join(build, name), "rb") as built:
                if installed.read() != built.read():
                    raise Failed(f"the installed {name} is not the build's")
        with open(wine.path(chosen + r"\License.txt"), encoding="utf-8-sig") as file:
            expect_says("License.txt", normalised(file.read()), ("GNU GENERAL PUBLIC LICENSE Version 3, 29 June 2007",))
        with open(wine.path(chosen + r"\Notices.txt"), encoding="utf-8-sig") as file:
            notices = file.read()
        headings = re.findall(r"^(.+)\r?\n=+\r?$", notices, re.M)
        missing = [name for name, line in NOTICES.items()
                   if not any(heading.startswith(name) for heading in headings) or line not in notices]
        assert missing == [], "libraries without their notice in Notices.txt"
        homepage = re.search(r"^ZENTRAK_HOMEPAGE=['\"]?([^'\"\n]+)", facts_text(paths), re.M).group(1)
        expect_says("Notices.txt", normalised(notices), (f"Its source code is at {homepage}",))

        logs = wine.path(LOG_FOLDER % getpass.getuser())
        os.makedirs(logs, exist_ok=True)
        with open(os.path.join(logs, "run-2026-12-14_11-40-05.123Z.log"), "w") as log:
            log.write("a run's log\n")
        wine.run("wine", wine.path(chosen + r"\Uninstall.exe"), "/S")
        assert os.path.exists(wine.path(chosen)) is False, "the folder after the uninstall"
        assert os.listdir(logs) == ["run-2026-12-14_11-40-05.123Z.log"], "the log files after the uninstall"
        assert uninstall_entries(wine) == [], "entries in the Apps list after the uninstall"


@pytest.mark.never_skipped
def test_installer_refuses_wrong_upgrades(desktop, paths):
    """Silent, over a newer installed version the installer refuses (exit status 3) and changes
    nothing, unless given /DOWNGRADE; over an installed version, into another folder, it refuses
    (exit status 4) and makes no second copy."""
    with Wine(desktop, paths.wine_prefix) as wine:
        wine.run("wine", paths.installer, "/S")
        program = wine.path(PROGRAM)
        wine.run("wine", "reg", "add", APPS_LIST_KEY, "/v", "DisplayVersion", "/d", "2.10.0", "/f")
        for options, status, rewritten in ((["/S"], 3, False), (["/S", "/DOWNGRADE"], 0, True)):
            os.utime(program, (0, 0))
            ran = subprocess.run(["wine", paths.installer, *options], env=desktop.env, capture_output=True,
                                 timeout=PATIENCE).returncode
            desktop.x("wineserver", "--wait")
            assert ran == status, f"the exit status of setup.exe {' '.join(options)} over version 2.10.0"
            assert (os.stat(program).st_mtime != 0) == rewritten, \
                f"the program rewritten by setup.exe {' '.join(options)}"
        other = r"C:\Other"
        ran = subprocess.run(["wine", paths.installer, "/S", "/D=" + other], env=desktop.env, capture_output=True,
                             timeout=PATIENCE).returncode
        desktop.x("wineserver", "--wait")
        assert ran == 4, "the exit status of setup.exe /S /D=C:\\Other over the installed version"
        assert os.path.exists(wine.path(other)) is False, "a second copy in C:\\Other"
        assert len(uninstall_entries(wine)) == 1, "entries in the Apps list"


def installed_version(desktop):
    """The version the Apps list shows, asked of Wine (the prefix's registry file is written when Wine ends)."""
    listed = subprocess.run(["wine", "reg", "query", APPS_LIST_KEY, "/v", "DisplayVersion"], env=desktop.env,
                            capture_output=True, text=True, timeout=PATIENCE).stdout
    found = re.search(r"DisplayVersion\s+REG_SZ\s+(\S+)", listed)
    return found.group(1) if found else None


@pytest.mark.never_skipped
def test_installer_asks_before_downgrade(desktop, paths):
    """Over a newer installed version the installer asks first, and Return answers No: the installer
    ends (exit status 3) and nothing changes. Yes (its key, Y) goes on to the pages, and Next, Next
    and Finish install this older version over the newer one."""
    with Wine(desktop, paths.wine_prefix) as wine:
        wine.run("wine", paths.installer, "/S")
        program = wine.path(PROGRAM)
        wine.run("wine", "reg", "add", APPS_LIST_KEY, "/v", "DisplayVersion", "/d", "2.10.0", "/f")
        for answer, key, status, version in (("No", "Return", 3, "2.10.0"), ("Yes", "y", 0, "2.0.0")):
            os.utime(program, (0, 0))   # so that a rewrite shows
            setup = start_windows_program(desktop, paths.installer)
            box, text, _ = wait_page(desktop, SETUP_TITLE, [
                "Zentrak Firmware Updater 2.10.0 is installed, a newer version than this one, 2.0.0.",
                "would bring back its older firmware for the Zentrak", "Install 2.0.0 anyway?"], f"question-{answer}")
            print("the installer asks:", text)
            press(desktop, box, key)
            if answer == "Yes":
                for page, phrase in (("licence", "Licence"), ("driver", "The driver for the Zentrak"),
                                     ("finish", "Open the steps to install the driver")):
                    window, _, _ = wait_page(desktop, SETUP_TITLE, [phrase], f"after-yes-{page}")
                    press(desktop, window)
            try:
                ended = setup.wait(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                ended = f"none: still running {PATIENCE} s later"
            assert ended == status, f"the installer's exit status after {answer}"
            assert (os.stat(program).st_mtime != 0) == (answer == "Yes"), f"the program rewritten after {answer}"
            assert installed_version(desktop) == version, f"the version the Apps list shows after {answer}"


@pytest.mark.never_skipped
def test_installer_sees_running_program(desktop, paths):
    """A second installer run and the uninstaller, each while the installed program runs, ask for it
    to be closed and replace and remove nothing; once the program is closed, Retry goes on."""
    with Wine(desktop, paths.wine_prefix) as wine:
        wine.run("wine", paths.installer, "/S")
        program = wine.path(PROGRAM)
        os.utime(program, (0, 0))
        for title, command, next_page in ((SETUP_TITLE, paths.installer, "Licence"),
                                          (UNINSTALL_TITLE, wine.path(INSTALL_FOLDER + r"\Uninstall.exe"),
                                           "What stays on this computer")):
            run = UpdaterRun(desktop, paths, "program", [], program=["wine", program])
            window = run.window()
            start_windows_program(desktop, command)
            box, text, _ = wait_page(desktop, title, ["Zentrak Firmware Updater is running", "Retry"], "running")
            print(f"{title} says:", text)
            assert os.stat(program).st_mtime == 0, "the program's time while it asks (0: not replaced)"
            desktop.request_close(window)
            assert run.finish()[0] == 0, "the program's exit status"
            press(desktop, box)
            wait_page(desktop, title, [next_page], "after-retry")


# Silent runs installed into a folder without a blank: Wine quotes an argument with one, and neither
# /D= nor _?= takes quotes.
SILENT_FOLDER = r"C:\Music\Zentrak"
APPS_LIST_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZentrakFirmwareUpdater"


class SilentRuns:
    """The silent installer and uninstaller run over the version installed in SILENT_FOLDER, each
    waited for alone (not every Windows process: another program runs beside them)."""

    def __init__(self, desktop, paths, wine):
        self.desktop, self.wine = desktop, wine
        self.folder = wine.path(SILENT_FOLDER)
        self.program = os.path.join(self.folder, "ZentrakFirmwareUpdater.exe")
        # _?= runs the uninstaller from its folder, where it ends with the removal's status: without
        # it, it starts a copy of itself and ends at once.
        self.commands = {"installer": ["wine", paths.installer, "/S"],
                         "uninstaller": ["wine", SILENT_FOLDER + r"\Uninstall.exe", "/S", "_?=" + SILENT_FOLDER]}
        wine.run("wine", paths.installer, "/S", "/D=" + SILENT_FOLDER)

    def run(self, which):
        return subprocess.run(self.commands[which], env=self.desktop.env, capture_output=True,
                              timeout=PATIENCE).returncode

    def installed(self):
        """The installed files with their times, the Start-menu entries and whether the Apps list has
        the program (asked of Wine: the prefix's registry file is written when Wine ends)."""
        files = {name: os.stat(os.path.join(self.folder, name)).st_mtime for name in sorted(os.listdir(self.folder))} \
            if os.path.isdir(self.folder) else {}
        entries = [entry for entry in (START_MENU_ENTRY, TROUBLESHOOTING_ENTRY) if os.path.exists(self.wine.path(entry))]
        listed = subprocess.run(["wine", "reg", "query", APPS_LIST_KEY], env=self.desktop.env,
                                capture_output=True, timeout=PATIENCE).returncode == 0
        return files, entries, listed

    def expect_stopped(self):
        """Both end with status 2, and replace and remove nothing."""
        os.utime(self.program, (0, 0))   # so that a rewrite shows
        before = self.installed()
        for which in self.commands:
            assert self.run(which) == 2, f"the silent {which}'s exit status while the program runs"
            assert self.installed() == before, f"what is installed after the silent {which} (times 0: not replaced)"

    def expect_go_on(self):
        """The installer replaces the program, and the uninstaller then removes it with its entries."""
        os.utime(self.program, (0, 0))
        assert self.run("installer") == 0, "the silent installer's exit status"
        if os.stat(self.program).st_mtime == 0:
            raise Failed(f"the silent installer did not replace {self.program}")
        assert self.run("uninstaller") == 0, "the silent uninstaller's exit status"
        files, entries, listed = self.installed()
        # The uninstaller run from its folder keeps itself, and so the folder.
        assert (list(files), entries, listed) == (["Uninstall.exe"], [], False), \
            "what is installed after the silent uninstaller"


@pytest.mark.never_skipped
def test_installer_and_uninstaller_wait_for_running_program(desktop, paths):
    """While the installed program runs, a silent install and a silent uninstall end with status 2
    and leave it as it is; once the program has ended, both go on."""
    with Wine(desktop, paths.wine_prefix) as wine:
        runs = SilentRuns(desktop, paths, wine)
        run = UpdaterRun(desktop, paths, "program", [], program=["wine", runs.program])
        window = run.window()
        runs.expect_stopped()
        desktop.request_close(window)
        assert run.finish()[0] == 0, "the program's exit status"
        runs.expect_go_on()


@pytest.mark.never_skipped
def test_installer_and_uninstaller_ignore_window_titled_so(desktop, paths):
    """A window titled with the program's name that is not the program (on Windows, Explorer's
    window of the install folder; here a console's) stops neither a silent install nor a silent
    uninstall."""
    with Wine(desktop, paths.wine_prefix) as wine:
        runs = SilentRuns(desktop, paths, wine)
        start_windows_program(desktop, "wineconsole", "cmd", "/k", "title " + WINDOW_TITLE)
        desktop.wait_window(WINDOW_TITLE)
        runs.expect_go_on()
        assert len(desktop.windows(WINDOW_TITLE)) == 1, "windows titled so, still open"


#==================================================================================================
# What Windows shows of the program: its version resource.

def resource(exe, kind):
    """The bytes of the .exe's first resource of that type (RT_VERSION 16, RT_MANIFEST 24)."""
    with open(exe, "rb") as file:
        data = file.read()
    pe, = struct.unpack_from("<I", data, 0x3C)
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic, = struct.unpack_from("<H", data, optional)
    rva, _ = struct.unpack_from("<II", data, optional + (112 if magic == 0x20B else 96) + 2 * 8)
    headers = [struct.unpack_from("<8xIIII", data, optional + optional_size + 40 * index) for index in range(sections)]
    to_file = lambda address: next(raw + address - start for size, start, _, raw in headers if start <= address < start + size)
    root = to_file(rva)

    def entry(directory, wanted=None):
        named, numbered = struct.unpack_from("<HH", data, directory + 12)
        for index in range(named + numbered):
            name, target = struct.unpack_from("<II", data, directory + 16 + 8 * index)
            if wanted is None or name == wanted:
                return root + (target & 0x7FFFFFFF) if target & 0x80000000 else root + target
        raise Failed(f"{exe} has no resource of type {kind}")
    leaf = entry(entry(entry(root, kind)))
    address, size = struct.unpack_from("<II", data, leaf)
    return data[to_file(address):to_file(address) + size]


def version_resource(exe):
    """The .exe's version resource (RT_VERSION): its fixed file version and its strings."""
    blob = resource(exe, 16)

    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", blob, at)
        end = at + 6
        while blob[end:end + 2] != b"\0\0":
            end += 2
        key = blob[at + 6:end].decode("utf-16-le")
        value_at = (end + 2 + 3) & ~3
        value_size = value_length * 2 if kind == 1 else value_length
        value = blob[value_at:value_at + value_size]
        children, child = [], (value_at + value_size + 3) & ~3
        while child < at + length:
            children.append(node(child))
            child = (child + children[-1][3] + 3) & ~3
        return key, value, children, length
    key, fixed, children, _ = node(0)
    assert key == "VS_VERSION_INFO", "the version resource's key"
    file_ms, file_ls = struct.unpack_from("<II", fixed, 8)
    strings = {name: text.decode("utf-16-le").rstrip("\0")
               for child_key, _, tables, _ in children if child_key == "StringFileInfo"
               for _, _, table, _ in tables for name, text, _, _ in table}
    return (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF), strings


def facts_text(paths):
    with open(os.path.join(os.path.dirname(paths.exe), "release-facts.sh")) as facts:
        return facts.read()


@pytest.mark.never_skipped
def test_exe_version_resource(desktop, paths):
    """The program's version resource names it as Windows shows it (Task Manager, the file's
    properties): its description and product name are the program's name, its versions the
    release's; the installer's names it too; both name the copyright holder."""
    version = re.search(r"^ZENTRAK_VERSION=['\"]?([\d.]+)", facts_text(paths), re.M).group(1)
    numbers, strings = version_resource(paths.exe)
    print("the program's version resource:", numbers, strings)
    assert numbers == (tuple(int(part) for part in f"{version}.0".split("."))), "the program's file version"
    expected = {"FileDescription": "Zentrak Firmware Updater", "ProductName": "Zentrak Firmware Updater",
                "CompanyName": "Zentrak", "FileVersion": version, "ProductVersion": version,
                "OriginalFilename": "ZentrakFirmwareUpdater.exe"}
    assert {name: strings.get(name) for name in expected} == expected, "the program's version strings"
    _, installer_strings = version_resource(paths.installer)
    assert installer_strings.get("ProductName") == "Zentrak Firmware Updater", "the installer's product name"
    holder = re.search(r"^ZENTRAK_COPYRIGHT_HOLDER=['\"]?([^'\"\n]+)", facts_text(paths), re.M).group(1)
    for what, table in (("program", strings), ("installer", installer_strings)):
        if holder not in table.get("LegalCopyright", ""):
            raise Failed(f"the {what}'s LegalCopyright does not name the holder {holder!r}: {table.get('LegalCopyright')!r}")


# What each manifest must say: (its element, attribute or None for the text, the value).
MANIFESTS = {
    "program": [("requestedExecutionLevel", "level", "asInvoker"),
                ("supportedOS", "Id", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"),   # Windows 10 and 11
                ("dpiAwareness", None, "PerMonitorV2"), ("dpiAware", None, "true/pm")],
    "installer": [("requestedExecutionLevel", "level", "requireAdministrator"),
                  ("supportedOS", "Id", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"),
                  ("dpiAwareness", None, "PerMonitorV2"), ("dpiAware", None, "true")],
}


def manifest_values(exe):
    """The application manifest's (element, attribute or None, value) triples, read from the file."""
    import xml.etree.ElementTree as ElementTree
    root = ElementTree.fromstring(resource(exe, 24))
    found = set()
    for element in root.iter():
        name = element.tag.rpartition("}")[2]
        found |= {(name, attribute, value) for attribute, value in element.attrib.items()}
        for value in (element.text or "").split(","):
            if value.strip():
                found.add((name, None, value.strip()))
    return found


@pytest.mark.never_skipped
def test_exe_manifests(desktop, paths):
    """The program's and the installer's application manifests, as Windows reads them from the
    files: the program runs with its caller's rights, on Windows 10 and 11 as such, per-monitor
    DPI-aware; the installer asks for an administrator and is DPI-aware too."""
    for what, exe in (("program", paths.exe), ("installer", paths.installer)):
        print(f"the {what}'s manifest:", resource(exe, 24).decode("utf-8"))
        values = manifest_values(exe)
        assert [want for want in MANIFESTS[what] if want not in values] == [], f"what the {what}'s manifest lacks"


#==================================================================================================
# Updates, by the test program.

TIMED_LINE = re.compile(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})Z (.*)")
STOPPED_BY_CLOSE = "INFO : update stopped because the window was closed"
# What the log says of a status read that timed out while erasing.
TIMED_OUT = ["ERROR: can't get interface status: -7", "ERROR: getStatus() failure or invalid state: Operation timed out",
             "ERROR: erase page cmd failed: Operation timed out"]
NO_DRIVER = "Cannot communicate with the Zentrak.Please check you have the correct driver installed."
PERCENTAGE = re.compile(r"(\d{1,3}) ?%")


def on_drive_z(path):
    """A path of this machine as Windows programs under Wine name it (Wine's drive Z: is /)."""
    return "Z:" + os.path.abspath(path)


class SimulatedUpdates:
    """Runs of the test program in the shared prefix: UpdaterRun starts it under Wine with the
    zentrak-sim options in ZENTRAK_SIM, and the run's log file is read from the prefix."""

    def __init__(self, desktop, paths, wine):
        self.logs = wine.path(LOG_FOLDER % getpass.getuser())
        shutil.rmtree(self.logs, ignore_errors=True)
        paths.launch = lambda options, report: (
            ["wine", paths.simulated], {"ZENTRAK_SIM": " ".join([*options, "--report", on_drive_z(report)])})

    def log_lines(self, timed=False):
        """The whole lines of the newest log file (one the program is writing may end in a line not
        yet written to its end), each without its time, or with timed (seconds since the epoch, text)."""
        files = sorted(glob.glob(os.path.join(self.logs, "run-*Z.log")))
        if not files:
            return []
        with open(files[-1], encoding="utf-8", errors="replace") as file:
            lines = [TIMED_LINE.fullmatch(text) for text in file.read().rpartition("\n")[0].splitlines()]
        if not all(lines):
            raise Failed(f"the log file {files[-1]} has a line without its time")
        if timed:
            return [(calendar.timegm(time.strptime(line.group(1)[:19], "%Y-%m-%dT%H:%M:%S")) + float(line.group(1)[19:23]),
                     line.group(2)) for line in lines]
        return [line.group(2) for line in lines]

    def wait_log(self, line):
        wait_until(lambda: line in self.log_lines(), f"the log line {line!r}")


def expect_image(paths):
    return ["--expect", f"{on_drive_z(paths.firmware)}@{linux.FLASH_BASE:#x}"]


def expect_exited_cleanly(status):
    assert status == 0, "the program's exit status"


def percentages_while_programming(desktop, run, window):
    """The percentages the bar shows while the program programs, each read with the program held
    still (so that the screen is read as it was painted), until the final box is up."""
    seen = []
    deadline = time.monotonic() + PATIENCE
    while not desktop.windows(SHOWN.updateComplete) and time.monotonic() < deadline:
        run.freeze()
        try:
            programming = desktop.info_text(window) == SHOWN.programming
            text = desktop.read(window, linux.PROGRESS_BAR, mode=7) if programming else ""
        finally:
            run.thaw()
        if (shown := PERCENTAGE.search(text)) is not None:
            seen.append(int(shown.group(1)))
        time.sleep(0.2)
    return seen


def linux_log_lines(desktop, paths, options):
    """The lines the Linux program logs for an update with these zentrak-sim options, without their
    times (and the device detected a second after the start)."""
    twin = copy.copy(paths)
    twin.launch = None
    run = UpdaterRun(desktop, twin, "linux-twin", ["--plug-after", "1", *options])
    desktop.click_update(run.window())
    desktop.press_ok(linux.final_box(desktop, SHOWN.updateComplete, linux.SUCCESS))
    status, report = run.finish()
    linux.expect_ended_cleanly(run, status, report)
    files = glob.glob(os.path.join(desktop.state_home, "zentrak-firmware-updater", "run-*.log"))
    assert len(files) == 1, "Linux log files"
    with open(files[0], errors="replace") as file:
        return [linux.TIMED_LINE.fullmatch(line).group(1) for line in file.read().splitlines()]


@pytest.mark.never_skipped
@pytest.mark.also_framed
def test_complete_update(desktop, paths):
    """Detect, Update, the success box, OK: the bar's stripes move while the window waits and its
    percentage rises while it programs; the flash holds the image, no GETSTATUS came early, and
    the log file in %LOCALAPPDATA% holds the lines the Linux program logs for the same update."""
    with Wine(desktop, paths.wine_prefix) as wine:
        updates = SimulatedUpdates(desktop, paths, wine)
        run = UpdaterRun(desktop, paths, "update", ["--plug-after", "2", *expect_image(paths)])
        window = run.window()
        expect_waiting_bar_moves(desktop, window)
        desktop.click_update(window)
        # From the log file, which is quick to read: reading the window for its text would take much
        # of the programming's four seconds on a loaded machine, and leave one percentage to see.
        wait_until(lambda: any(line.startswith("INFO : programming ") for line in updates.log_lines()),
                   "the first block's programming", interval=0.02)
        shown = percentages_while_programming(desktop, run, window)
        print("measured: percentages shown while programming:", shown)
        if len(set(shown)) < 2 or shown != sorted(shown):
            raise Failed(f"the bar's percentage did not rise while programming: {shown}")
        desktop.press_ok(linux.final_box(desktop, SHOWN.updateComplete, linux.SUCCESS))
        status, report = run.finish()
        expect_exited_cleanly(status)
        linux.expect_flash_is_the_image(report)
        assert report["devices"][0]["earlyPolls"] == 0, "early GETSTATUS requests"
        windows_lines = updates.log_lines()
    print("the Windows program's log file:\n  " + "\n  ".join(windows_lines))
    linux.expect_in_order("the Windows log file", linux.stage_log(paths.firmware), windows_lines)
    # The first line names the versions and the system: those differ.
    assert windows_lines[1:] == linux_log_lines(desktop, paths, ["--fast"])[1:], \
        "the Windows log's lines after the first, against the Linux program's"


@pytest.mark.never_skipped
def test_no_driver(desktop, paths):
    """A Zentrak without the WinUSB driver: libusb's Windows backend cannot open it
    (LIBUSB_ERROR_NOT_SUPPORTED); the box asks for the driver, and the log says why."""
    with Wine(desktop, paths.wine_prefix) as wine:
        updates = SimulatedUpdates(desktop, paths, wine)
        run, status, _ = linux.update_until_final_box(desktop, paths, "no-driver", ["--fast", "--fault", "open:ENOSYS"],
                                                      SHOWN.updateFailed, [NO_DRIVER])
        expect_exited_cleanly(status)
        reason = "ERROR: failed to open Zentrak in DFU mode: Operation not supported or unimplemented on this platform"
        if reason not in updates.log_lines():
            raise Failed(f"the log does not say {reason!r}: {updates.log_lines()}")


@pytest.mark.never_skipped
def test_unplugged_while_programming(desktop, paths):
    """Pulled out while programming: the programming stage's text; a second run on the same device,
    its flash as it was left, completes."""
    with Wine(desktop, paths.wine_prefix) as wine:
        SimulatedUpdates(desktop, paths, wine)
        flash = on_drive_z(os.path.join(desktop.out_dir, "flash.bin"))
        _, status, _ = linux.update_until_final_box(desktop, paths, "interrupted",
                                                    ["--fault", "unplug@data#3", "--flash", flash],
                                                    SHOWN.updateFailed, ["Guru meditation 0x420."])
        expect_exited_cleanly(status)
        _, status, report = linux.update_until_final_box(desktop, paths, "recovery",
                                                         ["--flash", flash, *expect_image(paths)],
                                                         SHOWN.updateComplete, linux.SUCCESS)
        expect_exited_cleanly(status)
        linux.expect_flash_is_the_image(report)


# libusb's transfer timeout and cancellation under Wine: a request the Zentrak never answers, and
# one whose reply it holds back (as an F745 ROM holds an erase's status) for longer than the timeout.
TRANSFER_TIMEOUT = 5.0   # seconds: the program's (STM32USBUpdater::transferTimeoutMs)
# The window closed while the first page's erase status is held (the rest of the update would take
# a moment): only a cancel ends that request in time.
HELD_WHILE_ERASING = (["--fast", "--fault", "hold:60000@erase#1"], "INFO : erasing 0x8000000 - 0x80007ff", SHOWN.erasing)
# Up to the held one: the preparation's five, the first erase command and its status read.
REQUESTS_UNTIL_HELD = 7
# The window closed while the program waits out the poll an H7's first erase asks for, longer than
# the view gives the update thread to stop (twice the transfer timeout): only a pause that the close
# wakes (the Windows event ThreadPause waits on) ends it in time, not a thread killed at the limit.
POLL_OUTLASTS_STOP_LIMIT = (["--profile", "h7", "--fault", "poll:30000@erase#1"], "INFO : erasing 0x8000000 - 0x801ffff",
                            "Erasing ...")


@pytest.mark.never_skipped
@pytest.mark.parametrize("moment, requests", [
    pytest.param(linux.CLOSING_MOMENTS["erasing"], None, id="closed-while-erasing"),
    pytest.param(HELD_WHILE_ERASING, REQUESTS_UNTIL_HELD, id="closed-while-request-held"),
    pytest.param(POLL_OUTLASTS_STOP_LIMIT, None, id="closed-while-poll-outlasts-stop-limit")])
def test_closed_while_erasing(desktop, paths, moment, requests):
    """The window closed the way a window manager closes it while the Zentrak erases: the program
    ends at once, cleanly, and its log ends with the reason and has no error line."""
    options, stage_line, info_text = moment
    with Wine(desktop, paths.wine_prefix) as wine:
        updates = SimulatedUpdates(desktop, paths, wine)
        run = UpdaterRun(desktop, paths, "run", options)
        window = run.window()
        desktop.click_update(window)
        updates.wait_log(stage_line)
        seconds, requested_at = linux.close_showing(desktop, run, window, info_text, "erasing, under Wine")
        status, report = run.finish()
        expect_exited_cleanly(status)
        if requests is not None:   # the close cut the last of them short
            assert report["devices"][0]["requests"] == requests, "the requests the device saw"
        lines = updates.log_lines(timed=True)
    assert (lines[-1][1] if lines else None) == STOPPED_BY_CLOSE, "the log's last line"
    assert lines[-2][1] == stage_line, "the line before it: the stage the close cut short"
    assert [line for _, line in lines if line.startswith("ERROR")] == [], "error lines after the close"
    stopped = lines[-1][0] - requested_at
    print(f"measured: the update stopped {stopped:.3f} s after the close request (its log line's time)")
    if stopped >= 1.0:
        raise Failed(f"the update stopped {stopped:.1f} s after the close request")
    # Wine takes about two seconds to end a process whose window was closed, in any state (the
    # waiting window too); the Linux allowance for a loaded machine holds.
    linux.expect_ended_in_time(seconds)


@pytest.mark.never_skipped
def test_request_never_answered(desktop, paths):
    """A status read while erasing that the Zentrak never answers: libusb's timeout cancels it, and
    the erasing stage's failure text shows; the failure is logged when the transfer timeout has
    passed since the page's erase began, and not much later."""
    with Wine(desktop, paths.wine_prefix) as wine:
        updates = SimulatedUpdates(desktop, paths, wine)
        run, status, _ = linux.update_until_final_box(desktop, paths, "unanswered",
                                                      ["--fast", "--fault", "noanswer@getstatus#5"],
                                                      SHOWN.updateFailed, ["Guru meditation 0x300."])
        expect_exited_cleanly(status)
        lines = updates.log_lines(timed=True)
    print("the Windows program's log file:\n  " + "\n  ".join(line for _, line in lines))
    linux.expect_run_ended_with("the Windows program's log file",
                                linux.final_box_line(SHOWN.updateFailed, ["Guru meditation 0x300."]),
                                [line for _, line in lines])
    first_error = next((index for index, (_, line) in enumerate(lines) if line.startswith("ERROR: ")), len(lines))
    assert [line for _, line in lines[first_error:-1]] == TIMED_OUT, "the log's error lines"
    page_erase_began, last_page = lines[first_error - 1]
    if not last_page.startswith("INFO : erasing "):
        raise Failed(f"the failure did not follow a page's erase: {last_page!r}")
    waited = lines[first_error][0] - page_erase_began
    print(f"measured: the failure was logged {waited:.3f} s after the page's erase began")
    if not TRANSFER_TIMEOUT - 0.1 <= waited < TRANSFER_TIMEOUT + 2.0:
        raise Failed(f"the unanswered request ended {waited:.1f} s after the page's erase began, "
                     f"not after the transfer timeout ({TRANSFER_TIMEOUT:.0f} s)")


def click_close_button(desktop, window):
    """Clicks the close button at the right end of the title bar the window manager draws."""
    x, y, width, _ = desktop.geometry(window)
    title_bar = desktop.frame_extents(window)[2]
    desktop.x("xdotool", "mousemove", str(x + width - title_bar // 2), str(y - title_bar // 2), "click", "1")


@pytest.mark.never_skipped
@pytest.mark.framed_only   # closed by the title bar's close button and the close request
@pytest.mark.parametrize("stage", cases(linux.SWEPT_STAGES, "closed-at-moments-while-{}"))
def test_closed_at_moments(desktop, paths, stage):
    """Under a window manager, closed at each moment of the stage, by the title bar's close button and by
    the close request in turn: the log ends with the reason alone, and the next update completes."""
    with Wine(desktop, paths.wine_prefix) as wine:
        updates = SimulatedUpdates(desktop, paths, wine)
        def title_bar_close_button(window):
            click_close_button(desktop, window)

        linux.close_at_moments(desktop, paths, stage, updates.log_lines, [title_bar_close_button, desktop.request_close],
                               on_drive_z(os.path.join(desktop.out_dir, "flash.bin")), expect_image(paths))


@pytest.mark.never_skipped
def test_two_zentraks(desktop, paths):
    """A second Zentrak plugged in while the program waits: the multiple-device text."""
    with Wine(desktop, paths.wine_prefix) as wine:
        SimulatedUpdates(desktop, paths, wine)
        run = UpdaterRun(desktop, paths, "run", ["--fast", "--plug-after", "1", "--add-device-after", "2"])
        run.window()
        desktop.press_ok(linux.final_box(desktop, SHOWN.updateFailed, linux.SEVERAL_ZENTRAKS))
        expect_exited_cleanly(run.finish()[0])


#==================================================================================================
# What ships is what was tested.

HOST = "x86_64-w64-mingw32"
# Strings of the simulated backend, each found in the test program and in nothing that ships.
BACKEND_STRINGS = (b"Simulated Zentrak bus", b"ZENTRAK_SIM", b"zentrak_bus_")
# The objects of the simulated backend, and the libusb objects that are libusb's Windows backend.
SIMULATED_BACKEND = {"SimulatedBackend.c.obj", "SimulatedBus.cpp.obj", "DeviceSerial.cpp.obj"}
WINDOWS_BACKEND = {"windows_common.o", "windows_usbdk.o", "windows_winusb.o"}
# The archives that hold the program's own objects: the app's objects and the core library.
PROGRAM_ARCHIVES = {"objects.a", "libzentrak_core.a", "libZentrakBinaryData.a"}


class LinkMap:
    """What a link took, from its map: every archive member it pulled in, by (archive, member)."""

    def __init__(self, exe, link_folder):
        self.link_folder = link_folder
        with open(os.path.splitext(exe)[0] + ".map", errors="replace") as file:
            text = file.read()
        self.archives = {os.path.basename(path): path for path in re.findall(r"^LOAD (\S+\.a)$", text, re.M)}
        self.members = set(re.findall(r"^\S*?([^/\s]+\.a)\(([^)\s]+)\)\s", text, re.M))

    def of(self, archives):
        return {(archive, member) for archive, member in self.members if archive in archives}

    def archive(self, name):
        return os.path.join(self.link_folder, self.archives[name])

    def member_bytes(self, archive, member):
        return subprocess.run([f"{HOST}-ar", "p", self.archive(archive), member], capture_output=True,
                              check=True).stdout

    def member_code(self, archive, member):
        """The disassembly of a member, without the line that names the file."""
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, member)
            with open(path, "wb") as file:
                file.write(self.member_bytes(archive, member))
            dump = subprocess.run([f"{HOST}-objdump", "-d", path], capture_output=True, text=True, check=True).stdout
        return dump.split("\n", 2)[2]


def imported_dlls(exe):
    dump = subprocess.run([f"{HOST}-objdump", "-p", exe], capture_output=True, text=True, check=True).stdout
    return sorted(name.lower() for name in re.findall(r"^\tDLL Name: (\S+)", dump, re.M))


@pytest.mark.never_skipped
def test_shipped_is_tested(desktop, paths):
    """The test program is linked from the very objects of the shipped one (the same files, the same
    archive members) and differs only in libusb's backend: libusb's core is the same code in both,
    the shipped one has libusb's Windows backend and nothing of the simulated one (no object, no
    string), and both import the same DLLs, all of them Windows' own."""
    build = os.path.dirname(paths.simulated)
    shipped = LinkMap(paths.exe, os.path.join(build, "Source"))
    tested = LinkMap(paths.simulated, os.path.join(build, "Simulator", "windows"))

    program = lambda link: {item for item in link.of(PROGRAM_ARCHIVES) if item[1] not in SIMULATED_BACKEND}
    if not any(member == "STM32USBUpdater.cpp.obj" for _, member in program(shipped)):
        raise Failed(f"the shipped program's link map names none of its objects: {sorted(program(shipped))}")
    assert sorted(program(tested)) == sorted(program(shipped)), "the program's own objects, tested against shipped"
    for archive, member in sorted(program(shipped)):
        if shipped.member_bytes(archive, member) != tested.member_bytes(archive, member):
            raise Failed(f"{member} of {archive} differs between the shipped and the test program")
    assert (sorted(m for _, m in shipped.members if m in SIMULATED_BACKEND)) == [], \
        "objects of the simulated backend in the shipped program"
    assert (sorted(m for _, m in tested.members if m in SIMULATED_BACKEND)) == sorted(SIMULATED_BACKEND), \
        "objects of the simulated backend in the test program"

    shipped_libusb = {member for _, member in shipped.of({"libusb-1.0.a"})}
    tested_libusb = {member for _, member in tested.of({"libusb-1.0-core.a"})}
    assert sorted(shipped_libusb - tested_libusb) == sorted(WINDOWS_BACKEND), \
        "libusb's objects in the shipped program and not in the test program"
    assert sorted(tested_libusb - shipped_libusb) == [], "libusb objects in the test program and not in the shipped one"
    for member in sorted(tested_libusb):
        if shipped.member_code("libusb-1.0.a", member) != tested.member_code("libusb-1.0-core.a", member):
            raise Failed(f"libusb's {member} is not the same code in the test program as in the shipped one")

    with open(paths.exe, "rb") as file:
        shipped_bytes = file.read()
    with open(paths.simulated, "rb") as file:
        tested_bytes = file.read()
    for text in BACKEND_STRINGS:
        if text not in tested_bytes:
            raise Failed(f"the test program lacks {text!r}: this check would find nothing")
        if text in shipped_bytes:
            raise Failed(f"the shipped program holds {text!r} of the simulated backend")
    dlls = imported_dlls(paths.exe)
    print("the shipped program imports:", " ".join(dlls))
    assert imported_dlls(paths.simulated) == dlls, "the DLLs the test program imports, against the shipped one's"
    system_folder = Wine(desktop, paths.wine_prefix).path(r"C:\windows\system32")
    missing = [dll for dll in dlls if not os.path.exists(os.path.join(system_folder, dll))]
    assert missing == [], "imported DLLs that are not Windows' own"

