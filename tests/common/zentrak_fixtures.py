"""What the Python cases are given by pytest: the paths of the build's programs (the command-line
options CTest passes), the case's own folder, an X display of its own (Xvfb, with the window
manager's atoms, and a window manager where --window-manager names one), and a Wine prefix of its own.

Each case is one CTest test: --ctest-names FILE writes every case collected, "NAME NODE-ID MARKERS..."
a line, for tests/CMakeLists.txt (zentrak_python_cases), which names the tests so."""

import argparse
import os
import shutil
import signal
import subprocess
import sys

import pytest

from desktop import SCREEN_SIZE, WINDOW_MANAGERS, Desktop

PATH_OPTIONS = {
    "--app": "the Linux program",
    "--sim": "zentrak-sim, the simulated Zentrak's runner",
    "--firmware": "the firmware image the program carries",
    "--root": "the source tree",
    "--exe": "the Windows program",
    "--installer": "the Windows program's installer",
    "--simulated": "the Windows test program (the simulated Zentrak built in)",
    "--wine-prefix": "the Wine prefix made once per build, which each Windows case copies",
    "--view-tests": "the view tests' binary",
    "--view-tests-filter": "the GoogleTest filter of the view tests in this build",
    "--build-dir": "the build tree",
    "--ctest": "the ctest command",
    "--page": "the page a case checks",
    "--markdown": "the Markdown the page was made from",
    "--support": "the support address the pages give",
    "--homepage": "the homepage the pages give",
    "--firmware-version": "the firmware version the release carries",
    "--chroot": "run zentrak-sim and the program inside this root (an installed package)",
    "--out": "the case's own folder, made anew (screenshots, logs); a temporary one without",
}


def pytest_addoption(parser):
    group = parser.getgroup("zentrak", "the Zentrak Firmware Updater's cases")
    for option, what in PATH_OPTIONS.items():
        group.addoption(option, help=what)
    group.addoption("--window-manager", choices=WINDOW_MANAGERS,
                    help="run the case under this window manager (without one: a bare X server)")
    group.addoption("--ctest-names", metavar="FILE", help="write the collected cases' CTest names and node ids")


def pytest_configure(config):
    # A test runner's timeout sends SIGTERM: leave through the fixtures' ends, which stop what was started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("SIGTERM"))


def ctest_name(item):
    """A case's name in CTest: its parameter's id, or its function's name without test_."""
    if hasattr(item, "callspec"):
        return item.callspec.id
    return item.originalname.removeprefix("test_")


def pytest_collection_finish(session):
    names_file = session.config.getoption("--ctest-names")
    if names_file:
        root = str(session.config.rootpath)
        with open(names_file, "w") as file:
            for item in session.items:
                markers = sorted({marker.name for marker in item.iter_markers() if marker.name != "parametrize"})
                file.write(" ".join([ctest_name(item), f"{os.path.relpath(item.path, root)}::{item.name}", *markers]) + "\n")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    report = (yield).get_result()
    if report.when == "call":
        item.zentrak_failed = report.failed
    if report.skipped and item.get_closest_marker("never_skipped"):
        # Where the test command runs, what this case needs is there.
        report.outcome, report.longrepr = "failed", f"skipped, which this case must not: {report.longrepr[2]}"


def pytest_terminal_summary(terminalreporter):
    """A skip's reason on a line of its own, which CTest's SKIP_REGULAR_EXPRESSION and the test
    command's summary read."""
    for report in terminalreporter.stats.get("skipped", []):
        terminalreporter.write_line(f"SKIPPED: {report.longrepr[2].removeprefix('Skipped: ')}")


@pytest.fixture
def out_dir(request, tmp_path):
    folder = request.config.getoption("--out") or str(tmp_path / "out")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


@pytest.fixture
def paths(request, out_dir):
    """The programs and files the case works with, and its folder (out)."""
    options = {option[2:].replace("-", "_"): request.config.getoption(option) for option in PATH_OPTIONS}
    options.update(out=out_dir, window_manager=request.config.getoption("--window-manager"))
    options["chroot_prefix"] = ["chroot", options["chroot"]] if options["chroot"] else []
    return argparse.Namespace(**options)


@pytest.fixture
def desktop(request, out_dir):
    """An X display of the case's own (the screen marker's size), under --window-manager where given;
    a case that fails leaves a shot of the screen (at-failure)."""
    screen = request.node.get_closest_marker("screen")
    with Desktop(out_dir, screen.args if screen else SCREEN_SIZE, request.config.getoption("--window-manager")) as shown:
        yield shown
        if getattr(request.node, "zentrak_failed", False):
            shown.shot("at-failure")
            print(f"screenshots and logs: {out_dir}")


@pytest.fixture
def wine_prefix(request, out_dir):
    """A Wine prefix of the case's own, in its folder: a copy of the one made once per build
    (--wine-prefix; cp's reflink where the file system has it), so that cases run side by side and
    none sees what another installed. A case that passed takes its copy away: each is about 700 MB,
    and a run's Windows cases would otherwise fill 20 GB; a failed case leaves it to be looked at."""
    made = request.config.getoption("--wine-prefix")
    if not made or not os.path.exists(os.path.join(made, "system.reg")):
        pytest.fail(f"no Wine prefix made at {made} (the case Windows.wine-prefix makes it)")
    prefix = os.path.join(out_dir, "wine-prefix")
    subprocess.run(["cp", "-a", "--reflink=auto", made, prefix], check=True)
    yield prefix
    if not getattr(request.node, "zentrak_failed", False):
        subprocess.run(["wineserver", "--kill"], env=dict(os.environ, WINEPREFIX=prefix), check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(prefix, ignore_errors=True)
