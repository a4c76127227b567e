"""The real Zentrak Firmware Updater, end to end: started by zentrak-sim with a simulated Zentrak,
used through its window as a person would (see desktop.py), checked by what the screen shows, what
the device holds afterwards and how the program ends."""

import concurrent.futures
import glob
import multiprocessing
import os
import pwd
import re
import signal
import subprocess
import sys
import time

import pytest

from desktop import (PATIENCE, TILING_WINDOW_MANAGERS, WINDOW_TITLE, Desktop, Failed, UpdaterRun, process_ended,
                     publish_screenshots, wait_until)
from harness import also_under, cases
from window_texts import SHOWN, WINDOW


def release_fact(name):
    """A fact as cmake/ReleaseFacts.cmake, the one place a release states it, sets it (quoted or not)."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake", "ReleaseFacts.cmake")) as facts:
        quoted, bare = re.search(rf'^set\({name} (?:"([^"]*)"|(\S+))\)', facts.read(), re.MULTILINE).groups()
    return bare if quoted is None else quoted


FIRMWARE_VERSION = release_fact("ZENTRAK_FIRMWARE_VERSION")
# The window's class, which the desktop entry's StartupWMClass names (the package test checks that side).
PRODUCT_NAME = release_fact("ZENTRAK_PRODUCT_NAME")
SUCCESS = [f"Zentrak firmware successfully updated to version {FIRMWARE_VERSION}.",
           "Switch the Zentrak off and on again to complete the Update."]
SEVERAL_ZENTRAKS = ["Multiple Zentraks detected.",
                    "Only one can be updated. Please remove all but one",
                    "Zentrak and re-run the updater."]
PRESS_OK = SHOWN.afterExitText
HEADING = WINDOW.headingBeforeVersion + FIRMWARE_VERSION
DETECTED = SHOWN.zentrakDetected
PROGRESS_BAR = (40, 125, 320, 24)   # x, y, width, height in the window: it moves, so shots leave it out
# Root mean square difference of a 200 % shot, shrunk, from its 100 % twin: 0.012 to 0.017 measured for
# the same layout; a layout moved by 4 pixels gives 0.107.
SCALED_LOOK_LIMIT = 0.04
FLASH_BASE = 0x08000000
PAGE_SIZE = 2048                  # the zentrak profile's page, and the largest block the program sends
CLAIMING = "INFO : claiming & configuring DFU interface ..."   # the first line of an update that starts
SECONDS_TO_END = 3.0              # closing must end the program within a second; this allows a loaded machine
ICON = ("Resources/UpdaterIcon.png", 128)   # the product's artwork, and the width and height the window's icon has
# Root mean square difference of the window's icon from the artwork shrunk by ImageMagick: 0.014 measured;
# the framework's generic icon, or another picture, differs by far more.
ICON_LIKENESS_LIMIT = 0.03


def stage_log(firmware):
    """The log lines of every stage of a whole update of the zentrak profile, in order."""
    size = os.path.getsize(firmware)
    starts = range(0, size, PAGE_SIZE)
    return ["INFO : found Zentrak in DFU mode",
            CLAIMING,
            "INFO : setting DFU interface to IDLE",
            "INFO : getting memory descriptors",
            *(f"INFO : erasing {FLASH_BASE + s:#x} - {FLASH_BASE + s + PAGE_SIZE - 1:#x}" for s in starts),
            *(f"INFO : programming {FLASH_BASE + s:#x} - {FLASH_BASE + min(s + PAGE_SIZE, size) - 1:#x}"
              for s in starts)]


def expect_in_order(what, expected, lines):
    remaining = iter(lines)
    for line in expected:
        if line not in remaining:
            raise Failed(f"{what}: {line!r} is missing or out of order")


def expect_ended_cleanly(run, status, report):
    assert report.get("program") == "exited with status 0", "how the program ended"
    assert status == 0, "zentrak-sim's exit status"
    if "killing thread by force" in run.log():
        raise Failed("the log says a thread was killed by force")


TIMED_LINE = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (.*)")


def final_box_line(title, message_lines):
    """The log file's last line after the final box was shown: its title and its text, on one line."""
    return f"INFO : the final box: {title}: " + " ".join([*message_lines, PRESS_OK])


def expect_run_ended_with(what, ending, lines):
    """The log's last line says how the run ended; a run that ended otherwise never says it was stopped."""
    assert lines[-1] == ending, f"{what}'s last line"
    if ending != STOPPED_BY_CLOSE and STOPPED_BY_CLOSE in lines:
        raise Failed(f"{what} says {STOPPED_BY_CLOSE!r}, yet the run ended with {ending!r}")


def expect_log_file(desktop, run, stage_lines, ending):
    """The run's log kept for support: one file, headed by the line of the versions and the system,
    then the lines of standard error (the program's and libusb's) in order, each after its time,
    and last the line that says how the run ended (the file's alone); without a run, only the lines
    (standard error then went nowhere)."""
    files = glob.glob(os.path.join(desktop.state_home, "zentrak-firmware-updater", "run-*.log"))
    assert len(files) == 1, "log files kept after one run"
    with open(files[0], errors="replace") as file:
        timed = [TIMED_LINE.fullmatch(line) for line in file.read().splitlines()]
    if not all(timed):
        raise Failed(f"the log file {files[0]} has a line without its time")
    header, *kept = [line.group(1) for line in timed]
    if not header.startswith("Zentrak Firmware Updater "):
        raise Failed(f"the log file does not start with the versions' line: {header!r}")
    expect_in_order("the log file", stage_lines, kept)
    expect_run_ended_with("the log file", ending, kept)
    if run:
        expect_in_order("standard error, against the log file", kept[:-1], run.log().splitlines())
    return kept


def expect_flash_is_the_image(report):
    expectation = report.get("expectation", {})
    assert expectation.get("matches") is True, "flash equals the image"
    assert expectation.get("untouchedOutside") is True, "flash outside the erased pages unchanged"


def final_box(desktop, title, message_lines, window=None):
    """Waits for the final box and checks what it says on screen; given the program's window, that the
    box belongs to it (and so floats on a tiling desktop)."""
    box = desktop.wait_window(title)
    if window:
        desktop.expect_belongs_to(box, window)
        if desktop.window_manager in TILING_WINDOW_MANAGERS:
            desktop.expect_floating(box)
    desktop.wait_painted(box, title)
    desktop.shot("final-box")
    desktop.expect_shows(box, [title, *message_lines, PRESS_OK])
    return box


def update_until_final_box(desktop, paths, name, options, title, message_lines):
    """Starts the program, clicks Update when the Zentrak is detected, and dismisses the final box."""
    run = UpdaterRun(desktop, paths, name, options)
    desktop.click_update(run.window())
    desktop.press_ok(final_box(desktop, title, message_lines))
    return run, *run.finish()


def expect_image(paths):
    return ["--expect", f"{paths.firmware}@{FLASH_BASE:#x}"]


#==================================================================================================
@also_under("i3")   # which tiles every window it does not float
def test_complete_update(desktop, paths):
    run = UpdaterRun(desktop, paths, "update", ["--plug-after", "1", *expect_image(paths)])
    window = run.window()
    desktop.shot("window-opened")
    def settled_size_hints():
        hints = desktop.size_hints(window)   # they reach the window a moment after it maps
        return hints if None not in hints else None

    size_limits = wait_until(settled_size_hints, "the window's size limits", timeout=10)
    window_class = desktop.window_class(window)
    desktop.expect_shown_once(window)
    expect_product_icon(desktop, paths, window)

    desktop.click_update(window)
    desktop.wait_info_text(window, SHOWN.programming)
    desktop.expect_shows(window, [HEADING])
    desktop.shot("programming")
    desktop.save_as_seen(window, os.path.join(desktop.out_dir, "window-programming.png"))

    box = final_box(desktop, SHOWN.updateComplete, SUCCESS, window)
    desktop.save_as_seen(box, os.path.join(desktop.out_dir, "final-box.png"))
    publish_screenshots(desktop, ("window-programming.png", "final-box.png"))
    desktop.press_ok(box)
    status, report = run.finish()

    expect_ended_cleanly(run, status, report)
    expect_flash_is_the_image(report)
    expect_in_order("the log", stage_log(paths.firmware), run.log().splitlines())
    expect_log_file(desktop, run, stage_log(paths.firmware), final_box_line("Update Complete", SUCCESS))
    assert size_limits == ((400, 200), (400, 200)), "the window's (minimum, maximum) size"
    assert window_class == (PRODUCT_NAME, PRODUCT_NAME), "the window's WM_CLASS (instance, class)"


def expect_product_icon(desktop, paths, window):
    """The window carries the product's icon, its artwork at the icon's size."""
    artwork, size = ICON
    width, height, pixels = desktop.icon(window)
    assert (width, height) == (size, size), "the window icon's width and height"
    carried = os.path.join(desktop.out_dir, "window-icon.pam")
    with open(carried, "wb") as picture:
        picture.write(f"P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n".encode())
        picture.write(bytes(byte for argb in pixels for byte in ((argb >> 16) & 255, (argb >> 8) & 255, argb & 255, argb >> 24)))
    artwork = os.path.join(paths.root, artwork)
    difference = desktop.difference(carried, artwork, desktop.size_of(artwork)[0] / size)
    print(f"measured: the window's icon differs from the artwork at {size} pixels by {difference:.4f} (RMSE)")
    if difference > ICON_LIKENESS_LIMIT:
        raise Failed(f"the window's icon ({carried}) is not the product's artwork ({artwork}): they differ by {difference:.4f}")


@pytest.mark.parametrize("fault, code", [pytest.param("unplug@erase#3", "0x300", id="unplugged-while-erasing"),
                                         pytest.param("unplug@data#3", "0x420", id="unplugged-while-programming")])
def test_unplugged(desktop, paths, fault, code):
    """The Zentrak goes away mid-update; a second run on the same device, flash as it was left, recovers."""
    flash = os.path.join(desktop.out_dir, "flash.bin")
    run, status, report = update_until_final_box(desktop, paths, "interrupted", ["--fault", fault, "--flash", flash],
                                                 SHOWN.updateFailed, [f"Guru meditation {code}."])
    expect_ended_cleanly(run, status, report)
    expect_log_ends_with(desktop, final_box_line("Update Failed", [f"Guru meditation {code}."]))

    run, status, report = update_until_final_box(desktop, paths, "recovery", ["--flash", flash, *expect_image(paths)],
                                                 SHOWN.updateComplete, SUCCESS)
    expect_ended_cleanly(run, status, report)
    expect_flash_is_the_image(report)


def failed_run(desktop, paths, options, message_lines, click=True):
    run = UpdaterRun(desktop, paths, "run", ["--fast", *options])
    window = run.window()
    if click:
        desktop.click_update(window)
    box = final_box(desktop, SHOWN.updateFailed, message_lines, window)
    if desktop.window_manager and desktop.window_manager not in TILING_WINDOW_MANAGERS:
        expect_box_above_window(desktop, box, window)
    desktop.press_ok(box)
    expect_ended_cleanly(run, *run.finish())
    expect_log_ends_with(desktop, final_box_line("Update Failed", message_lines))


def expect_box_above_window(desktop, box, window):
    """The program's window, raised as a click on it raises it, stays below its final box."""
    desktop.x("xdotool", "windowraise", window)
    desktop.x("xdotool", "windowactivate", window, check=False)   # a window manager may refuse it focus
    time.sleep(1)   # the window manager restacks them meanwhile
    stacking = desktop.stacking()
    if int(box) not in stacking or stacking.index(int(box)) < stacking.index(int(window)):
        raise Failed(f"the main window {window} stands above the final box {box}: from the bottom, {stacking}")


def test_two_zentraks(desktop, paths):
    failed_run(desktop, paths, ["--plug-after", "1", "--add-device-after", "2"], SEVERAL_ZENTRAKS, click=False)


@also_under("i3")
def test_application_mode(desktop, paths):
    failed_run(desktop, paths, ["--fault", "start:appIDLE"], ["Guru meditation 0x221."])


# Case: the corner of the work area that the window is moved into, as fractions of the free room
# across and down (0: left or top, 1: right or bottom).
WINDOW_CORNERS = {
    "final-box-at-top-left": (0, 0),
    "final-box-at-bottom-right": (1, 1),
}


@pytest.mark.parametrize("case", cases(WINDOW_CORNERS))
def test_final_box_beside_corner(desktop, paths, case):
    """With the window moved into a corner of the screen, the final box, which is larger, stands wholly
    in the screen's work area, frame and all, and as near centred on the window as that allows."""
    corner = WINDOW_CORNERS[case]
    run = UpdaterRun(desktop, paths, "update", ["--fast"])
    window = run.window()
    area = desktop.work_area()
    _, _, *frame_size = desktop.frame(window)
    place = tuple(str(start + share * (extent - size))
                  for start, extent, size, share in zip(area[:2], area[2:], frame_size, corner))
    desktop.x("xdotool", "windowmove", window, *place)
    wait_until(lambda: tuple(map(str, desktop.frame(window)[:2])) == place, f"the window's frame at {place}")
    desktop.shot("window-in-corner")

    desktop.click_update(window)
    box = final_box(desktop, SHOWN.updateComplete, SUCCESS)
    x, y, width, height = desktop.frame(box)
    left, top, area_width, area_height = area
    if x < left or y < top or x + width > left + area_width or y + height > top + area_height:
        raise Failed(f"the final box's frame {(x, y, width, height)} is not wholly in the work area {area}")
    window_x, window_y, window_width, window_height = desktop.geometry(window)
    centred = (window_x + window_width // 2 - width // 2, window_y + window_height // 2 - height // 2)
    nearest = tuple(min(max(want, start), start + extent - size) for want, start, extent, size
                    in zip(centred, area[:2], area[2:], (width, height)))
    if any(abs(have - want) > 1 for have, want in zip((x, y), nearest)):
        raise Failed(f"the final box stands at {(x, y)}; centred on the window as far as the work area "
                     f"{area} allows, it stands at {nearest}")
    desktop.press_ok(box)
    expect_ended_cleanly(run, *run.finish())


#==================================================================================================
CLOSING_MOMENTS = {
    # moment: (zentrak-sim options, log line that shows the stage is reached, info text then)
    "waiting": (["--plug-after", "600"], None, SHOWN.lookingForZentrak),
    "detected": ([], None, SHOWN.zentrakDetected),
    "preparing": (["--fault", "clrstatus-error:forever"], "INFO : DFU error - clearing status ...", SHOWN.initialising),
    "erasing": (["--profile", "h7", "--fault", "busy:forever@erase#1"], "INFO : erasing 0x8000000 - 0x801ffff",
                SHOWN.erasing),
    "programming": (["--fault", "busy:forever@data#1"], "INFO : programming 0x8000000 - 0x80007ff", SHOWN.programming),
    "tidying-up": ([], "the last block's line", SHOWN.tidyingUp),
}


@pytest.mark.parametrize("moment", cases(CLOSING_MOMENTS, "closed-while-{}"))
def test_closed(desktop, paths, moment):
    """The window is closed the way a window manager closes it; the program must end at once, cleanly,
    and log no error for it."""
    options, stage_line, info_text = CLOSING_MOMENTS[moment]
    if moment == "tidying-up":
        stage_line = stage_log(paths.firmware)[-1]
    run = UpdaterRun(desktop, paths, "run", options)
    window = run.window()
    if stage_line:
        desktop.click_update(window)
        run.wait_log(stage_line)
    seconds, _ = close_showing(desktop, run, window, info_text, moment)

    expect_ended_cleanly(run, *run.finish())
    expect_log_ends_with(desktop, STOPPED_BY_CLOSE if stage_line else CLOSED_BEFORE_AN_UPDATE)
    # A request the close cut short is no fault of the device: at most the line that says why.
    errors = [line for line in run.log().splitlines() if line.startswith("ERROR: ")]
    assert errors == [], "error lines after the close"
    expect_ended_in_time(seconds)


def close_showing(desktop, run, window, info_text, moment):
    """Closes the window while it shows the info text; returns the seconds until the program ended,
    and the time of the close request (seconds since the epoch, as log lines tell it)."""
    # Held still while the screen is read, so the close request lands in the stage it shows.
    def frozen_showing_the_stage():
        run.freeze()
        if desktop.info_text(window) == info_text:
            return True
        run.thaw()
        return False

    wait_until(frozen_showing_the_stage, f"the info text {info_text!r}", interval=0.05)
    desktop.shot("before-closing")
    desktop.request_close(window)
    run.thaw()
    return wait_end_after_close(desktop, run, window, moment)


def wait_end_after_close(desktop, run, window, moment):
    """Waits for the program's end after a close request just sent; returns the seconds it took and
    the time of the request (seconds since the epoch, as log lines tell it)."""
    # JUCE 7.0.5's X11 paint code can read the close request off the connection into Xlib's queue,
    # where it waits for the next X event; a window whose bar stands still then gets none. A person
    # who clicks a close button moves the pointer on afterwards, which brings the next event.
    requested, requested_at = time.monotonic(), time.time()
    desktop.move_pointer_over(window)
    wait_until(lambda: process_ended(run.pid), "the program's end after the close request", timeout=15, interval=0.005)
    seconds = time.monotonic() - requested
    print(f"measured: the program ended {seconds:.3f} s after the close request ({moment})")
    return seconds, requested_at


def expect_ended_in_time(seconds):
    if seconds >= SECONDS_TO_END:
        raise Failed(f"the program took {seconds:.1f} s to end after the close request")


#==================================================================================================
# The close swept across an update at a Zentrak's own speed. Each moment is the log line that begins it
# and the seconds after it: within a pass of about 90 ms the close lands in a request, in the wait the
# device asked for, or in the wait between passes. Tidying up lasts ten passes of 100 ms.
STOPPED_BY_CLOSE = "INFO : update stopped because the window was closed"
SWEPT_STAGES = ("preparing", "erasing", "programming", "tidying-up")
CLOSED_BEFORE_AN_UPDATE = "INFO : closed before an update started"


def sweep_moments(firmware, stage):
    lines = stage_log(firmware)
    pages = (len(lines) - 4) // 2
    erasing, programming = lines[4:4 + pages], lines[4 + pages:]
    return {
        "preparing": [(CLAIMING, 0.0),
                      ("INFO : setting DFU interface to IDLE", 0.0),
                      ("INFO : setting DFU interface to IDLE", 0.03),
                      ("INFO : getting memory descriptors", 0.02)],
        "erasing": [(erasing[0], 0.0), (erasing[0], 0.025), (erasing[0], 0.06),
                    (erasing[pages // 2], 0.04), (erasing[-1], 0.07)],
        "programming": [(programming[0], 0.0), (programming[0], 0.03), (programming[0], 0.07),
                        (programming[pages // 2], 0.05), (programming[-1], 0.02)],
        "tidying-up": [(programming[-1], 0.15), (programming[-1], 0.45), (programming[-1], 0.75)],
    }[stage]


def expect_log_ends_with(desktop, line):
    expect_run_ended_with("the newest log file", line, newest_log_file_lines(desktop))


def newest_log_file_lines(desktop):
    """The whole lines of the newest run's log file, without their times: read while the program
    writes, the file may end in a line not yet written to its end."""
    files = sorted(glob.glob(os.path.join(desktop.state_home, "zentrak-firmware-updater", "run-*.log")))
    with open(files[-1], errors="replace") as file:
        whole = file.read().rpartition("\n")[0]
    return [TIMED_LINE.fullmatch(line).group(1) for line in whole.splitlines()]


def moment_tries(moments, closer_count, every_closer):
    """(number, moment, closer's index) of each try of the moments: by each closer in turn, or by
    every one of them where every_closer."""
    if every_closer:
        pairs = [(moment, closer) for moment in moments for closer in range(closer_count)]
    else:
        pairs = [(moment, number % closer_count) for number, moment in enumerate(moments, 1)]
    return [(number, moment, closer) for number, (moment, closer) in enumerate(pairs, 1)]


def close_at_moment(desktop, paths, number, moment, closer, log_lines, flash, expect):
    """The window closed by closer(window) at the moment (a log line, and the seconds after it): the
    program ends cleanly; then an update of the same device (its flash kept in the file flash)
    completes, checked by the zentrak-sim options expect, and its log file ends with the final box's
    line. Returns what is wrong with the closed program's log file (log_lines() gives the newest
    file's: its last line must say the window was closed, and no error line be in it), None when
    nothing is, and the seconds the program took to end."""
    anchor, seconds = moment
    moment = f"{closer.__name__}, {seconds:.3f} s after {anchor!r}"
    run = UpdaterRun(desktop, paths, f"closed-{number}", ["--flash", flash])
    window = run.window()
    desktop.click_update(window)
    wait_until(lambda: anchor in log_lines(), f"the log line {anchor!r}", interval=0.002)
    time.sleep(seconds)
    closer(window)
    took = wait_end_after_close(desktop, run, window, moment)[0]
    assert run.finish()[0] == 0, "the closed program's exit status"
    if "killing thread by force" in run.log():
        raise Failed(f"{moment}: the log says a thread was killed by force")
    lines = log_lines()
    errors = [line for line in lines if line.startswith("ERROR: ")]
    wrong = f"{moment}: the log ends with {lines[-1]!r}, error lines {errors}" \
        if lines[-1] != STOPPED_BY_CLOSE or errors else None

    run, status, report = update_until_final_box(desktop, paths, f"completed-{number}",
                                                 ["--fast", "--flash", flash, *expect], SHOWN.updateComplete, SUCCESS)
    assert status == 0, "the completing program's exit status"
    expect_flash_is_the_image(report)
    expect_run_ended_with(f"the log of the update after {moment}", final_box_line("Update Complete", SUCCESS),
                          log_lines())
    return wrong, took


def expect_stopped_by_each_close(stage, tried):
    """tried: what close_at_moment returned for each try of the stage. Returns the seconds each
    program took to end."""
    wrong = [what for what, _ in tried if what]
    print(f"measured: {len(tried) - len(wrong)} of {len(tried)} closes while {stage} ended the log with the stop line")
    if wrong:
        raise Failed(f"the log does not end with {STOPPED_BY_CLOSE!r} alone:\n  " + "\n  ".join(wrong))
    return [took for _, took in tried]


def close_at_moments(desktop, paths, stage, log_lines, closers, flash, expect):
    """Closed at each moment of the stage, one after another, by each of the closers in turn
    (close_at_moment); returns the seconds each program took to end."""
    return expect_stopped_by_each_close(stage, [
        close_at_moment(desktop, paths, number, moment, closers[closer], log_lines, flash, expect)
        for number, moment, closer in moment_tries(sweep_moments(paths.firmware, stage), len(closers), False)])


def close_on_a_display_of_its_own(out, screen_size, window_manager, paths, number, moment, closer, closers_on):
    """close_at_moment on a display of its own (its folder out) under the window manager, with a
    simulated Zentrak of its own, by the closer of that index of closers_on(its desktop)."""
    with Desktop(out, screen_size, window_manager) as own:
        try:
            return close_at_moment(own, paths, number, moment, closers_on(own)[closer], lambda: newest_log_file_lines(own),
                                   os.path.join(out, "flash.bin"), expect_image(paths))
        except (Failed, subprocess.CalledProcessError):
            own.shot("at-failure")
            raise


# Tries of a sweep that run at once. They wait on their programs, but each program and its X server
# compute a little, and the test command runs as many tests at once as there are cores: with five
# at once, a final box under openbox now and then stayed unpainted for a minute (on two cores at two
# cases at a time, and on six at six).
TRIES_AT_ONCE = 2


def close_side_by_side(desktop, paths, stage, closers_on, every_closer=False):
    """Closed at each moment of the stage by each of the closers of closers_on(desktop) in turn, or by
    every one where every_closer: the tries side by side, each on a display of its own (its
    screenshots and logs in moment-N), timed from a line of its own program's log. Returns the
    seconds each program took to end."""
    tries = moment_tries(sweep_moments(paths.firmware, stage), len(closers_on(desktop)), every_closer)
    with concurrent.futures.ProcessPoolExecutor(min(len(tries), TRIES_AT_ONCE), multiprocessing.get_context("fork")) as pool:
        runs = [pool.submit(close_on_a_display_of_its_own, os.path.join(desktop.out_dir, f"moment-{number}"),
                            desktop.screen_size, desktop.wanted_window_manager, paths, number, moment, closer, closers_on)
                for number, moment, closer in tries]
        return expect_stopped_by_each_close(stage, [run.result() for run in runs])


def close_request(desktop):
    return [desktop.request_close]


@pytest.mark.framed_only
@pytest.mark.parametrize("stage", cases(SWEPT_STAGES, "closed-at-moments-while-{}"))
def test_closed_during_update(desktop, paths, stage):
    """Closed at each moment of the stage by the close request a window manager sends."""
    close_side_by_side(desktop, paths, stage, close_request)

# A logout or `kill`, and the terminal the program was started from closed.
STOP_SIGNALS = (signal.SIGTERM, signal.SIGHUP)


def signal_sender(desktop, number):
    """A closer that sends the signal to the program that shows the window."""
    def send(window):
        os.kill(desktop.pid(window), number)
    send.__name__ = signal.Signals(number).name
    return send


def stop_signal_senders(desktop):
    return [signal_sender(desktop, number) for number in STOP_SIGNALS]


# A signal does not depend on a window manager: on the bare server only.
@pytest.mark.bare_only
@pytest.mark.parametrize("stage", cases(SWEPT_STAGES, "signalled-at-moments-while-{}"))
def test_signalled_during_update(desktop, paths, stage):
    """Each of the signals at each moment of the stage stops the update as a close does, as soon."""
    took = close_side_by_side(desktop, paths, stage, stop_signal_senders, every_closer=True)
    print(f"measured: the slowest program ended {max(took):.3f} s after its signal")
    expect_ended_in_time(max(took))


# Signals do not depend on a window manager: on the bare server only.
@pytest.mark.bare_only
def test_signalled_before_an_update(desktop, paths):
    """Each of the signals while the window looks for the Zentrak and once it is detected, no update
    started: the log file ends with the line that says the run ended before one."""
    for moment in ("waiting", "detected"):
        options, _, info_text = CLOSING_MOMENTS[moment]
        for number in STOP_SIGNALS:
            name = f"{signal.Signals(number).name} while {moment}"
            run = UpdaterRun(desktop, paths, name.replace(" ", "-"), options)
            window = run.window()
            desktop.wait_info_text(window, info_text)
            signal_sender(desktop, number)(window)
            wait_end_after_close(desktop, run, window, name)
            assert run.finish()[0] == 0, f"the exit status after {name}"
            expect_log_ends_with(desktop, CLOSED_BEFORE_AN_UPDATE)


DISPLAY_LOST = "INFO : the X display was lost: stopping as when the window is closed"
# What a close mid-update leaves the simulated Zentrak in: within its download, its last request
# taken whole (busy with it, or done), no error.
STATES_A_CLOSE_LEAVES = ("dfuDNBUSY", "dfuDNLOAD-SYNC", "dfuDNLOAD-IDLE")


def end_x_server(desktop):
    """Ends the desktop's X server at once, as an X11 logout does."""
    # The harness's own connection first: Xlib would end the test at the server's end.
    desktop.xlib.close()
    del desktop.xlib
    xvfb = desktop.processes[0]   # the first it started
    xvfb.kill()
    xvfb.wait()


def display_lost_at_moment(out, paths, number, moment):
    """The X server ended (as an X11 logout ends it) at the moment, on a display of its own (its
    folder out): the program logs the loss and stops the update as a close does, then exits with
    status 1; an update of the same device on a new display completes."""
    anchor, seconds = moment
    moment = f"the X server ended {seconds:.3f} s after {anchor!r}"
    flash = os.path.join(out, "flash.bin")
    with Desktop(os.path.join(out, "lost")) as lost:
        run = UpdaterRun(lost, paths, f"lost-{number}", ["--flash", flash])
        lost.click_update(run.window())
        wait_until(lambda: anchor in newest_log_file_lines(lost), f"the log line {anchor!r}", interval=0.002)
        time.sleep(seconds)
        end_x_server(lost)
        status, report = run.finish()
        assert report.get("programStatus") == 1, f"{moment}: the program's exit status"
        assert newest_log_file_lines(lost)[-2:] == [DISPLAY_LOST, STOPPED_BY_CLOSE], f"{moment}: the log file's last lines"
        device = report["devices"][0]
        if device["state"] not in STATES_A_CLOSE_LEAVES or device["status"] != "OK":
            raise Failed(f"{moment}: the Zentrak was left {device['state']}/{device['status']}, "
                         f"not as a close leaves it ({', '.join(STATES_A_CLOSE_LEAVES)} with status OK)")
    with Desktop(os.path.join(out, "after")) as after:
        run, status, report = update_until_final_box(after, paths, f"completed-{number}",
                                                     ["--fast", "--flash", flash, *expect_image(paths)],
                                                     SHOWN.updateComplete, SUCCESS)
        assert status == 0, "the completing program's exit status"
        expect_flash_is_the_image(report)
        expect_log_ends_with(after, final_box_line("Update Complete", SUCCESS))


# A display lost does not depend on a window manager: on the bare server only.
@pytest.mark.bare_only
def test_display_lost_during_update(desktop, paths):
    """The X display gone while erasing and while programming, at moments of the close sweep, and
    while no update runs."""
    moments = [moment for stage in ("erasing", "programming") for moment in sweep_moments(paths.firmware, stage)[:4:3]]
    for number, moment in enumerate(moments, 1):
        display_lost_at_moment(os.path.join(desktop.out_dir, f"moment-{number}"), paths, number, moment)
    display_lost_outside_an_update(desktop, paths)


def display_lost_outside_an_update(desktop, paths):
    """The X display gone while no update runs: before one started, and at the final box. The log
    file ends with the line that says how the run ended, after the loss's."""
    waiting_options, _, looking = CLOSING_MOMENTS["waiting"]
    for name, options, reached, ending in (
            ("waiting", waiting_options, lambda own, window: own.wait_info_text(window, looking),
             CLOSED_BEFORE_AN_UPDATE),
            ("at-final-box", ["--fast"],
             lambda own, window: (own.click_update(window), final_box(own, "Update Complete", SUCCESS)),
             final_box_line("Update Complete", SUCCESS))):
        with Desktop(os.path.join(desktop.out_dir, name)) as own:
            run = UpdaterRun(own, paths, name, options)
            reached(own, run.window())
            end_x_server(own)
            report = run.finish()[1]
            assert report.get("programStatus") == 1, f"lost {name}: the program's exit status"
            assert newest_log_file_lines(own)[-2:] == [DISPLAY_LOST, ending], f"lost {name}: the log file's last lines"


def test_closed_at_final_box(desktop, paths):
    """Closed, or sent SIGTERM, while the final box shows: the update is over, so its log file ends
    with the box's line, never with the stop line."""
    for closer in (desktop.request_close, signal_sender(desktop, signal.SIGTERM)):
        run = UpdaterRun(desktop, paths, f"ended-by-{closer.__name__}", ["--fast"])
        window = run.window()
        desktop.click_update(window)
        final_box(desktop, "Update Complete", SUCCESS)
        closer(window)
        wait_end_after_close(desktop, run, window, f"{closer.__name__} at the final box")
        assert run.finish()[0] == 0, "the program's exit status"
        expect_log_ends_with(desktop, final_box_line("Update Complete", SUCCESS))


# Signals do not depend on a window manager: on the bare server only.
@pytest.mark.bare_only
def test_killed_at_final_box(desktop, paths):
    """Killed outright while the final box shows, before its OK: the log file already ends with the
    box's line, since the run ended as the box opened."""
    run = UpdaterRun(desktop, paths, "killed-at-final-box", ["--fast"])
    window = run.window()
    desktop.click_update(window)
    final_box(desktop, "Update Complete", SUCCESS)
    os.kill(desktop.pid(window), signal.SIGKILL)
    wait_until(lambda: process_ended(run.pid), "the program's end after SIGKILL", interval=0.005)
    run.finish()
    expect_log_ends_with(desktop, final_box_line("Update Complete", SUCCESS))


# Signals do not depend on a window manager: on the bare server only.
@pytest.mark.bare_only
def test_signalled_in_a_burst(desktop, paths):
    """SIGTERM after SIGTERM while programming, until the program has gone (a logout may send more
    than one): the first stops the update as a close does, the later ones end nothing sooner."""
    run = UpdaterRun(desktop, paths, "burst", [])
    window = run.window()
    pid = desktop.pid(window)
    desktop.click_update(window)
    wait_until(lambda: any(line.startswith("INFO : programming ") for line in newest_log_file_lines(desktop)),
               "the first programming line", interval=0.002)
    sent = 0
    while not process_ended(pid):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            break
        sent += 1
        time.sleep(0.0005)
    print(f"measured: {sent} SIGTERMs sent until the program had gone")
    assert run.finish()[0] == 0, "the program's exit status after a burst of SIGTERMs"
    expect_log_ends_with(desktop, STOPPED_BY_CLOSE)


# Signals do not depend on a window manager: on the bare server only.
@pytest.mark.bare_only
def test_hangup_ignored_by_its_starter(desktop, paths):
    """Started under nohup, whose SIGHUP the program keeps ignored: a SIGHUP while programming (the
    terminal closed) stops nothing, and the update completes."""
    run = UpdaterRun(desktop, paths, "nohup", expect_image(paths), launcher=["nohup"])
    window = run.window()
    desktop.click_update(window)
    wait_until(lambda: any(line.startswith("INFO : programming ") for line in newest_log_file_lines(desktop)),
               "the first programming line", interval=0.002)
    os.kill(desktop.pid(window), signal.SIGHUP)
    desktop.press_ok(final_box(desktop, "Update Complete", SUCCESS))
    status, report = run.finish()
    assert status == 0, "the program's exit status"
    expect_flash_is_the_image(report)
    expect_log_ends_with(desktop, final_box_line("Update Complete", SUCCESS))


#==================================================================================================
# Case: the state standard-streams.py starts the program in, and what its descriptors then are: a
# closed one is /dev/null, never the framework's own socket or file that took the free number. With
# all three closed, the simulated bus's preload library takes 0 and 1 for its own (a socket to
# zentrak-sim) before any of the program's code runs; without it they are /dev/null too.
STANDARD_STREAMS = {
    "standard-error-reader-gone": ("reader-gone", {2: "pipe:"}),
    "standard-error-closed": ("closed-2", {2: "/dev/null"}),
    "standard-streams-closed": ("closed-0-2", {2: "/dev/null"}),
    "started-in-terminal-background": ("terminal-background", {0: "/dev/pts/", 1: "/dev/pts/", 2: "/dev/pts/"}),
}


@pytest.mark.parametrize("case", cases(STANDARD_STREAMS))
def test_standard_streams(desktop, paths, case):
    """Started as launchers, services, pagers and terminals leave a program (standard-streams.py),
    SIGPIPE and SIGTTOU at their default actions: while the window shows, descriptors 0 to 2 are
    what the program made of them; the update completes and the run's file holds every line."""
    state, streams = STANDARD_STREAMS[case]
    launcher = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "standard-streams.py"),
                state, "--"]
    run = UpdaterRun(desktop, paths, "update", ["--plug-after", "1", *expect_image(paths)], launcher=launcher)
    window = run.window()
    assert open_streams(run.pid, streams) == streams, "what descriptors 0 to 2 of the program are"
    desktop.click_update(window)
    desktop.press_ok(final_box(desktop, SHOWN.updateComplete, SUCCESS))
    status, report = run.finish()

    expect_ended_cleanly(run, status, report)
    expect_flash_is_the_image(report)
    expect_log_file(desktop, None, stage_log(paths.firmware), final_box_line("Update Complete", SUCCESS))


def open_streams(pid, expected):
    """What each descriptor that `expected` names stands for in the process, as `expected` tells it:
    a path, or the kind before the colon for a pipe, a socket or a terminal (pipe:, socket:, /dev/pts/)."""
    def seen(fd, what):
        target = os.readlink(f"/proc/{pid}/fd/{fd}")
        return what if target.startswith(what) else target

    return {fd: seen(fd, what) for fd, what in expected.items()}



CLAIMED = "INFO : Zentrak DFU interface claimed & configured, setting to IDLE state"
CLAIM_REFUSED = "ERROR: failed to claim the DFU interface: Resource busy"


def test_two_programs(desktop, paths):
    """The updater started twice on one Zentrak (two-programs.py): the first to click Update claims
    it and updates it; the second's claim is refused while the first holds it, and it says so."""
    launcher = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "two-programs.py"), "--"]
    # Plugged before they start, so that each finds it among the devices there: one plugged while they
    # ran was now and then seen by one of them only.
    run = UpdaterRun(desktop, paths, "two-programs", expect_image(paths), launcher=launcher)

    def windows_in_start_order():
        pids = [int(line.split()[1]) for line in run.log().splitlines() if line.startswith("started ")]
        shown = {desktop.pid(window): window for window in desktop.windows(WINDOW_TITLE)}
        return [(pid, shown[pid]) for pid in pids] if len(pids) == 2 and set(pids) <= set(shown) else None

    (_, first), (second_pid, second) = wait_until(windows_in_start_order, "the windows of both programs")
    # Each program opens its window in the middle, so the two stand one over the other, and the second
    # is moved to the corner. A window placed elsewhere (openbox places a window itself when the size
    # hints it reads as it maps the window give no place: now and then the first, in the top left
    # corner) would be hidden by the moved one, read as black, and fail as an info text that never came.
    frames = lambda: [desktop.frame(window) for window in (first, second)]
    try:
        wait_until(lambda: len(set(frames())) == 1, "the two windows in one place", timeout=10)
    except Failed:
        first_frame, second_frame = frames()
        assert second_frame == first_frame, "the frames of the windows (x, y, width, height), the second's as the first's"
        raise
    desktop.x("xdotool", "windowmove", second, "0", "0")
    desktop.shot("both-windows")
    desktop.click_update(first)
    run.wait_log(CLAIMED)
    desktop.click_update(second)
    refused = final_box(desktop, SHOWN.updateFailed, ["Guru meditation 0x212."])
    assert desktop.pid(refused) == second_pid, "the program whose update failed"
    desktop.press_ok(refused)
    desktop.press_ok(final_box(desktop, SHOWN.updateComplete, SUCCESS))
    status, report = run.finish()

    expect_ended_cleanly(run, status, report)
    expect_flash_is_the_image(report)
    lines = run.log().splitlines()
    assert (lines.count(CLAIMED), lines.count(CLAIM_REFUSED)) == (1, 1), "claims that succeeded, and claims refused"


# What public logs show real ST ROMs doing, each as the simulated Zentrak can: zentrak-sim options.
REAL_ROMS = {
    # The F105/F107 ROM's own descriptors: bootloader 0x2000, "STM32 0x418 DFU Bootloader", serial "STM32".
    "f107-rom": ["--profile", "f107"],
    # An L151 ROM: still dfuDNBUSY at the time it reported, once more for every command and block.
    "rom-busy-past-its-time": ["--fault", "busy:1"],
    # An F745 ROM: the GETSTATUS that starts an erase is answered when the erase is done, 1.5 s and
    # more (the f4 profile's sectors take up to 2.6 s).
    "rom-holds-status-while-erasing": ["--profile", "f4", "--fault", "hold:1500"],
    # An F42x ROM: the layout string descriptor claims 54 bytes more than it sends.
    "rom-string-longer-than-sent": ["--fault", "layout:truncated"],
    # Newer ROMs: three blanks after the names, counts and sizes of four digits.
    "rom-padded-layout": ["--fault", "layout:padded"],
}


@pytest.mark.parametrize("rom", cases(REAL_ROMS))
def test_real_rom(desktop, paths, rom):
    """The update completes on each, the image in flash, with no request before the device's time."""
    run = UpdaterRun(desktop, paths, "update", ["--plug-after", "1", *REAL_ROMS[rom], *expect_image(paths)])
    desktop.click_update(run.window())
    desktop.press_ok(final_box(desktop, SHOWN.updateComplete, SUCCESS))
    status, report = run.finish()

    expect_ended_cleanly(run, status, report)
    expect_flash_is_the_image(report)
    assert report["devices"][0]["earlyPolls"] == 0, "requests before the device's time"
    if "--profile" not in REAL_ROMS[rom] or "f107" in REAL_ROMS[rom]:   # a Zentrak's flash layout
        expect_in_order("the log", stage_log(paths.firmware), run.log().splitlines())


# Case: (the key that presses Update, the key that presses the final box's OK, the seconds after which
# the Zentrak is plugged in; 0: it is attached before the program starts, and detected at once).
KEYBOARD_RUNS = {
    "keyboard-return": ("Return", "Return", 2),
    "keyboard-space": ("space", "space", 2),
    "keyboard-escape": ("Return", "Escape", 2),
    "keyboard-attached-at-start": ("space", "Return", 0),
}
SECONDS_A_KEY_MAY_TAKE = 1.5   # for a disabled button's key to show no effect; a pass is 50 ms


@pytest.mark.framed_only
@pytest.mark.parametrize("case", cases(KEYBOARD_RUNS))
def test_keyboard_update(desktop, paths, case):
    """A whole update with the keyboard alone, no mouse event: the Update button takes the focus once
    it is enabled, in the window that has the keyboard; its key starts the update, and the final box's
    OK answers its key. The same key pressed while the button is disabled does nothing."""
    update_key, ok_key, plug_after = KEYBOARD_RUNS[case]
    plugging = ["--plug-after", str(plug_after)] if plug_after else []
    run = UpdaterRun(desktop, paths, "update", ["--fast", *plugging, *expect_image(paths)])
    window = run.window()
    if plug_after:
        desktop.wait_info_text(window, SHOWN.lookingForZentrak)
        desktop.press_key(update_key)
        desktop.wait_info_text(window, DETECTED)
        time.sleep(SECONDS_A_KEY_MAY_TAKE)
        assert desktop.info_text(window) == DETECTED, "the info text after the key pressed on the disabled button"
    else:
        desktop.wait_info_text(window, DETECTED)
    update_by_keys(desktop, run, window, update_key, ok_key)


def update_by_keys(desktop, run, window, update_key, ok_key):
    """The window has the keyboard, its Update button enabled: the key presses it, and the final box's
    OK answers its key; the update ran once and completed."""
    assert desktop.focused_window() == window, "the window with the keyboard focus"
    desktop.shot("update-focused")

    desktop.press_key(update_key)
    box = final_box(desktop, SHOWN.updateComplete, SUCCESS)
    assert desktop.focused_window() == box, "the window with the keyboard focus"
    desktop.press_key(ok_key)
    status, report = run.finish()
    expect_ended_cleanly(run, status, report)
    expect_flash_is_the_image(report)
    assert run.log().splitlines().count(CLAIMING) == 1, "'claiming' lines: the update started once"


OTHER_WINDOW_TITLE = "the musician's other window"
# The updater's window opens, then the other one takes the keyboard: in time on a loaded machine
# with a sanitizer build beside other tests too.
SECONDS_TO_PLUG_WHILE_ELSEWHERE = 12


@pytest.mark.framed_only
def test_keyboard_while_elsewhere(desktop, paths):
    """A Zentrak plugged in while the musician types in another window takes nothing from it: that
    window keeps the keyboard, and its Space and Return start no update. Once the musician activates
    the updater's window, the keys go to its Update button."""
    run = UpdaterRun(desktop, paths, "update", ["--fast", "--plug-after", str(SECONDS_TO_PLUG_WHILE_ELSEWHERE),
                                                *expect_image(paths)])
    window = run.window()
    # No button of its own, so that no key typed there ends it.
    desktop.start(["xmessage", "-title", OTHER_WINDOW_TITLE, "-buttons", "", "typing here"])
    other = desktop.wait_window(OTHER_WINDOW_TITLE)
    desktop.x("xdotool", "windowactivate", "--sync", other)
    wait_until(lambda: desktop.focused_window() == other, "the keyboard in the other window")
    assert desktop.info_text(window) == SHOWN.lookingForZentrak, \
        "the info text once the other window had the keyboard (plugged in too early?)"

    desktop.wait_info_text(window, DETECTED)
    time.sleep(SECONDS_A_KEY_MAY_TAKE)   # a focus taken from the other window would be by now
    desktop.shot("detected-elsewhere")
    assert desktop.focused_window() == other, "the window with the keyboard focus once the Zentrak was detected"
    for key in ("space", "Return"):
        desktop.press_key(key)
    time.sleep(SECONDS_A_KEY_MAY_TAKE)
    assert run.log().splitlines().count(CLAIMING) == 0, \
        "the updater's log after Space and Return in the other window: no update started"
    assert desktop.info_text(window) == DETECTED, "the info text after Space and Return in the other window"

    desktop.x("xdotool", "windowactivate", "--sync", window)
    wait_until(lambda: desktop.focused_window() == window, "the keyboard in the updater's window")
    update_by_keys(desktop, run, window, "Return", "Return")


NO_DISPLAY_SET = ("ERROR: no X display to open: DISPLAY is not set; start the updater from your desktop, "
                  "or set DISPLAY to your desktop's display")


def display_not_opened(display, user):
    return (f'ERROR: cannot open the X display "{display}": start the updater from your desktop as the user '
            f"logged in to it, or let {user} use that display first (xhost +si:localuser:{user})")


def display_without_server():
    return next(f":{number}" for number in range(600, 1000)
                if not any(os.path.exists(path) for path in (f"/tmp/.X11-unix/X{number}", f"/tmp/.X{number}-lock")))


# A display that cannot be opened does not depend on a window manager: on the bare server only.
@pytest.mark.bare_only
def test_no_display(desktop, paths):
    """Started where no X display can be opened (no DISPLAY; a display that no server has; a server
    that refuses the program, as another user's desktop refuses sudo): the program says which
    display and what to do in one line, on standard error and in its log file after the header,
    and exits with status 1. Standard error holds that line alone: nothing of Xlib's own words on
    why a server refused."""
    user = desktop.env.get("USER") or pwd.getpwuid(os.getuid()).pw_name
    absent, refusing = display_without_server(), desktop.start_refusing_server()
    for display, expected in ((absent, display_not_opened(absent, user)),
                              (refusing, display_not_opened(refusing, user)), (None, NO_DISPLAY_SET)):
        environment = {name: value for name, value in desktop.env.items() if name != "DISPLAY"}
        if display:
            environment["DISPLAY"] = display
        try:
            ended = subprocess.run([*paths.chroot_prefix, paths.app], env=environment, capture_output=True,
                                   text=True, timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            raise Failed(f"with DISPLAY={display} the program still ran after {PATIENCE:.0f} s") from None
        print(f"measured: DISPLAY={display}: status {ended.returncode}, standard error {ended.stderr!r}")
        assert ended.returncode == 1, f"the exit status with DISPLAY={display}"
        assert ended.stderr.splitlines() == [expected], f"standard error with DISPLAY={display}"
        assert newest_log_file_lines(desktop)[1:] == [expected], f"the log file after its header with DISPLAY={display}"


# HOMEs that are no path from the root folder, as launchers that expand no tilde leave them: each
# starting with '~' sends the framework's expansion round for ever unless the program takes no HOME.
HOMES_NOT_A_PATH = {
    "tilde": "~",
    "tilde-slash": "~/",
    "tilde-user": "~root",
    "relative": "home/musician",
    "empty": "",
}


def test_home_not_a_path(desktop, paths):
    """Started with each HOME of HOMES_NOT_A_PATH, the program takes the account's home and updates
    the Zentrak."""
    for what, home in HOMES_NOT_A_PATH.items():
        print(f"HOME={home!r}", flush=True)
        # Started in the case's folder: whatever a relative HOME leaves behind stays there.
        run = UpdaterRun(desktop, paths, f"update-{what}", ["--fast", "--plug-after", "1", *expect_image(paths)],
                         launcher=["env", "-C", desktop.out_dir, f"HOME={home}"])
        try:
            desktop.click_update(run.window())
            desktop.press_ok(final_box(desktop, SHOWN.updateComplete, SUCCESS))
            status, report = run.finish()
        except Failed as failure:
            raise Failed(f"HOME={home!r}: {failure}") from failure
        assert status == 0, f"the program's exit status with HOME={home!r}"
        expect_flash_is_the_image(report)


# It checks layout, which no sanitizer changes.
@pytest.mark.once_per_run
@pytest.mark.screen(2560, 1600)   # a 200 % desktop's screen: 1280 x 800 in the programs' units
def test_scaled_desktop(desktop, paths):
    """At a desktop scale of 200 % the window and the final box are laid out as at 100 %, only twice as
    large: the same update at both scales on one display, each shot compared with its 100 % twin."""
    shots = {}
    for scale in (1, 2):
        if scale != 1:
            desktop.set_scale(scale)
        run = UpdaterRun(desktop, paths, f"at-{scale}x", ["--fast", "--plug-after", "1"])
        window = run.window()   # at its size on this display: 400 x 200 times the scale
        desktop.wait_info_text(window, DETECTED)   # the window is painted by then
        desktop.expect_shows(window, [HEADING])
        shots[scale] = [os.path.join(desktop.out_dir, f"{what}-at-{scale}x.png") for what in ("window", "final-box")]
        desktop.save_window(window, shots[scale][0])
        desktop.click_update(window)
        box = final_box(desktop, SHOWN.updateComplete, SUCCESS)
        desktop.save_window(box, shots[scale][1])
        if scale == 1:
            ok_button = desktop.press_ok(box)
        else:   # where the button stands at 100 %, times the scale: OCR misses the word in the larger box
            desktop.click(box, *desktop.scaled(ok_button))
        expect_ended_cleanly(run, *run.finish())

    for (normal, double), what, masked in zip(zip(*shots.values()), ("window", "final box"), ([PROGRESS_BAR], [])):
        width, height = desktop.size_of(normal)
        assert desktop.size_of(double) == (2 * width, 2 * height), f"the {what}'s size at 200 %"
        difference = desktop.difference(normal, double, 2, masked)
        print(f"measured: the {what} at 200 %, shrunk to 100 %, differs from it by {difference:.4f} (RMSE)")
        if difference > SCALED_LOOK_LIMIT:
            raise Failed(f"the {what} at 200 % does not look like the one at 100 %: {double}, {normal}")



# The scales the framework takes from a desktop's settings (XSETTINGS' Gdk/WindowScalingFactor, GNOME's
# scaling-factor, the monitors' DPI divided by 96) are whole numbers; 150 % comes only from Ubuntu's
# per-monitor setting (dconf), which Debian has not.
SCALES = (1, 2, 3)


@pytest.mark.once_per_run
@also_under("fluxbox", "mutter", "xfwm4", "marco", "i3")   # the big desktops' frames, floating under i3
@pytest.mark.screen(1920, 1200)   # room for the window at 300 %: 640 x 400 in the programs' units
def test_window_at_every_scale(desktop, paths):
    """At every scale the window's content is the scale times 400 x 200, under a frame too, and that
    size in pixels is its minimum and maximum size (UpdaterRun.window); it shows the Zentrak detected
    and closes as at 100 %."""
    for scale in SCALES:
        desktop.set_scale(scale)
        run = UpdaterRun(desktop, paths, f"at-{scale}x", ["--fast", "--plug-after", "1"])
        window = run.window()
        desktop.wait_info_text(window, DETECTED)
        desktop.expect_shows(window, [HEADING])
        desktop.shot(f"at-{scale}x")
        desktop.save_as_seen(window, os.path.join(desktop.out_dir, f"window-at-{scale}x.png"))
        assert desktop.size_hints(window) == (desktop.window_size, desktop.window_size), \
            f"the window's (minimum, maximum) size at {scale * 100} %, once painted"
        close_showing(desktop, run, window, DETECTED, "waiting")
        expect_ended_cleanly(run, *run.finish())



# It stands in for a window manager itself, to read the window's hints when it is mapped.
@pytest.mark.bare_only
@pytest.mark.screen(2560, 1600)
def test_size_limits_from_the_start(desktop, paths):
    """The window asks for its size as its minimum and maximum when it is first mapped, as a tiling
    window manager reads them then, and they stay once it is painted and moved: at 100 % and 200 %."""
    for scale in (1, 2):
        desktop.set_scale(scale)
        run = UpdaterRun(desktop, paths, f"at-{scale}x", ["--fast", "--plug-after", "1"])
        size = desktop.window_size
        when_mapped = desktop.xlib.when_first_mapped(lambda window: desktop.size_hints(str(window)))
        assert when_mapped == (size, size), \
            f"the window's (minimum, maximum) size when it is mapped, at {scale * 100} %"
        window = run.window()
        desktop.wait_info_text(window, DETECTED)   # painted: the framework writes the hints then
        for place in ((10, 10), (200, 100)):
            desktop.x("xdotool", "windowmove", "--sync", window, *map(str, place))
            desktop.click(window, 5, 5)   # a click on the layout's edge, which holds nothing to press
        time.sleep(1)   # the program takes the moves in meanwhile
        assert desktop.size_hints(window) == (size, size), \
            f"the window's (minimum, maximum) size, painted and moved, at {scale * 100} %"
        close_showing(desktop, run, window, DETECTED, "waiting")
        expect_ended_cleanly(run, *run.finish())



# Two monitors side by side on the screen's one output, as xrandr --setmonitor sets them: x, y, width, height.
MONITORS_ON_ONE_OUTPUT = ((0, 0, 1024, 768), (1024, 0, 1024, 768))


@also_under("mutter")   # which places the window where the program asks
@pytest.mark.screen(2048, 768)
def test_two_monitors_on_one_output(desktop, paths):
    """With two monitors set on one output, the window opens whole on one of them, frame and all."""
    for index, (x, y, width, height) in enumerate(MONITORS_ON_ONE_OUTPUT):
        desktop.x("xrandr", "--setmonitor", f"monitor-{index}", f"{width}/270x{height}/200+{x}+{y}",
                  "screen" if index == 0 else "none")
    run = UpdaterRun(desktop, paths, "run", ["--fast", "--plug-after", "1"])
    window = run.window()
    desktop.wait_info_text(window, DETECTED)
    desktop.shot("window-opened")
    left, top, width, height = desktop.frame(window)
    if not any(x <= left and y <= top and left + width <= x + monitor_width and top + height <= y + monitor_height
               for x, y, monitor_width, monitor_height in MONITORS_ON_ONE_OUTPUT):
        raise Failed(f"the window's frame {(left, top, width, height)} is not wholly on one of the monitors "
                     f"{MONITORS_ON_ONE_OUTPUT}")
    close_showing(desktop, run, window, DETECTED, "waiting")
    expect_ended_cleanly(run, *run.finish())



# The README's two updater commands run the plain build whatever this tree is.
@pytest.mark.once_per_run
@pytest.mark.builds_plain_tree
def test_demo(desktop, paths):
    """The README's demo command, as a newcomer runs it: click Update, watch, press OK."""
    script = os.path.join(paths.root, "scripts", "run-updater.sh")
    run = UpdaterRun(desktop, paths, "demo", None, program=["bash", script, "demo"])
    window = run.window(timeout=1800)   # the command builds what is missing first
    desktop.click_update(window)
    clicked = time.monotonic()
    box = final_box(desktop, SHOWN.updateComplete, SUCCESS)
    print(f"measured: the demo update took {time.monotonic() - clicked:.1f} s from the click to the final box")
    desktop.press_ok(box)
    status, _ = run.finish()
    assert status == 0, "the demo command's exit status"


# What the README's command says before it starts the updater on a device it found.
DEVICE_NOTICE = "The updater is about to use this device in ST's bootloader (0483:df11), whatever it is:"
DEVICE_LINE = re.compile(r"  bus \d+, port \S+: 0483:df11 .*serial \S+")


@pytest.mark.once_per_run
@pytest.mark.builds_plain_tree
def test_device_command(desktop, paths):
    """The README's command without demo, with a device in ST's bootloader attached: before the
    window opens it names that device, since it updates whatever shows that ID; then it updates it."""
    script = os.path.join(paths.root, "scripts", "run-updater.sh")
    report = os.path.join(desktop.out_dir, "device-command-report.json")
    run = UpdaterRun(desktop, paths, "device-command", None,
                     program=[paths.sim, "--report", report, "--", "bash", script])
    window = run.window(timeout=1800)   # the command builds what is missing first
    lines = run.log().splitlines()
    if DEVICE_NOTICE not in lines:
        raise Failed(f"the command did not say which device it is about to use; its output:\n{run.log()[-2000:]}")
    named = lines[lines.index(DEVICE_NOTICE) + 1]
    if not DEVICE_LINE.fullmatch(named):
        raise Failed(f"the line after {DEVICE_NOTICE!r} does not name the device: {named!r}")
    print("the command named:", named)
    desktop.click_update(window)
    desktop.press_ok(final_box(desktop, SHOWN.updateComplete, SUCCESS))
    status, _ = run.finish()
    assert status == 0, "the command's exit status"


# How the stand-in's window goes: xmessage's options, the signal that ends it, and how it ended then.
WINDOW_ENDINGS = [(["-timeout", "3"], None, "xmessage (exit status 0)"),
                  ([], signal.SIGABRT, "xmessage (killed by SIGABRT)")]
# The capture's time for a window that has gone: import waits on it until then, whatever the time,
# so a short one shows the same failure as the 20 s that a window standing on a loaded machine gets.
GONE_CAPTURE_TIME = 2.0


# It needs no program of this tree.
@pytest.mark.once_per_run
def test_screenshot_of_a_window_gone(desktop, paths):
    """A screenshot of a window whose program has ended (by itself, or crashed) fails within the
    capture's time, saying the window has gone and how its program ended; it never waits for ever."""
    for options, ending_signal, ended in WINDOW_ENDINGS:
        title = f"stand-in {ended}"
        program = desktop.start(["xmessage", "-title", title, *options, "a window that goes"])
        window = desktop.wait_window(title)
        if ending_signal:
            desktop.save_window(window, os.path.join(desktop.out_dir, "while-it-stands.png"))
            os.kill(program.pid, ending_signal)
        wait_until(lambda: program.poll() is not None, f"the end of {title!r}")
        began = time.monotonic()
        try:
            desktop.save_window(window, os.path.join(desktop.out_dir, "gone.png"), GONE_CAPTURE_TIME)
        except Failed as failure:
            seconds = time.monotonic() - began
            print(f"measured: the screenshot failed after {seconds:.1f} s: {failure}")
            for words in ("the window has gone", ended):
                if words not in str(failure):
                    raise Failed(f"the failure does not say {words!r}: {failure}")
            if seconds > GONE_CAPTURE_TIME + SECONDS_TO_END:
                raise Failed(f"the screenshot took {seconds:.1f} s to fail, past its {GONE_CAPTURE_TIME:g} s")
        else:
            raise Failed(f"a screenshot of the window of {title!r}, which has gone, was taken")

