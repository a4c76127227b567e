#!/usr/bin/env python3
"""The real Zentrak Firmware Updater, end to end: started by zentrak-sim with a simulated Zentrak,
used through its window as a person would (see desktop.py), checked by what the screen shows, what
the device holds afterwards and how the program ends."""

import functools
import glob
import os
import re
import sys
import time

from desktop import Failed, UpdaterRun, expect_equal, main, process_ended, publish_screenshots, wait_until


def release_fact(name):
    """A fact as cmake/ReleaseFacts.cmake, the one place a release states it, sets it."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake", "ReleaseFacts.cmake")) as facts:
        return re.search(rf"^set\({name} (\S+)\)", facts.read(), re.MULTILINE).group(1)


FIRMWARE_VERSION = release_fact("ZENTRAK_FIRMWARE_VERSION")
SUCCESS = [f"Zentrak firmware successfully updated to version {FIRMWARE_VERSION}.",
           "Switch the Zentrak off and on again to complete the Update."]
SEVERAL_ZENTRAKS = ["Multiple Zentraks detected.",
                    "Only one can be updated. Please remove all but one",
                    "Zentrak and re-run the updater."]
PRESS_OK = "Press OK to exit"
HEADING = f"This will update the Zentrak firmware to version {FIRMWARE_VERSION}"
DETECTED = "Zentrak detected - click Update to start..."
PROGRESS_BAR = (40, 125, 320, 24)   # x, y, width, height in the window: it moves, so shots leave it out
# Root mean square difference of a 200 % shot, shrunk, from its 100 % twin: 0.012 to 0.017 measured for
# the same layout; a layout moved by 4 pixels gives 0.107.
SCALED_LOOK_LIMIT = 0.04
FLASH_BASE = 0x08000000
PAGE_SIZE = 2048                  # the zentrak profile's page, and the largest block the program sends
SECONDS_TO_END = 3.0              # closing must end the program within a second; this allows a loaded machine


def stage_log(firmware):
    """The log lines of every stage of a whole update of the zentrak profile, in order."""
    size = os.path.getsize(firmware)
    starts = range(0, size, PAGE_SIZE)
    return ["INFO : found Zentrak in DFU mode",
            "INFO : claiming & configuring DFU interface ...",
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
    expect_equal("how the program ended", "exited with status 0", report.get("program"))
    expect_equal("zentrak-sim's exit status", 0, status)
    if "killing thread by force" in run.log():
        raise Failed("the log says a thread was killed by force")


TIMED_LINE = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (.*)")


def expect_log_file(desktop, run, stage_lines):
    """The run's log kept for support: one file, headed by the line of the versions and the system,
    then the lines of standard error (the program's and libusb's) in order, each after its time;
    without a run, only the lines (standard error then went nowhere)."""
    files = glob.glob(os.path.join(desktop.state_home, "zentrak-firmware-updater", "run-*.log"))
    expect_equal("log files kept after one run", 1, len(files))
    with open(files[0], errors="replace") as file:
        timed = [TIMED_LINE.fullmatch(line) for line in file.read().splitlines()]
    if not all(timed):
        raise Failed(f"the log file {files[0]} has a line without its time")
    header, *kept = [line.group(1) for line in timed]
    if not header.startswith("Zentrak Firmware Updater "):
        raise Failed(f"the log file does not start with the versions' line: {header!r}")
    expect_in_order("the log file", stage_lines, kept)
    if run:
        expect_in_order("standard error, against the log file", kept, run.log().splitlines())
    return kept


def expect_flash_is_the_image(report):
    expectation = report.get("expectation", {})
    expect_equal("flash equals the image", True, expectation.get("matches"))
    expect_equal("flash outside the erased pages unchanged", True, expectation.get("untouchedOutside"))


def final_box(desktop, title, message_lines):
    """Waits for the final box and checks what it says on screen."""
    box = desktop.wait_window(title)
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
def complete_update(desktop, paths):
    run = UpdaterRun(desktop, paths, "update", ["--plug-after", "1", *expect_image(paths)])
    window = run.window()
    desktop.shot("window-opened")
    def settled_size_hints():
        hints = desktop.size_hints(window)   # they reach the window a moment after it maps
        return hints if None not in hints else None

    size_limits = wait_until(settled_size_hints, "the window's size limits", timeout=10)
    desktop.expect_shown_once(window)

    desktop.click_update(window)
    desktop.wait_info_text(window, "Programming ...")
    desktop.expect_shows(window, [HEADING])
    desktop.shot("programming")
    desktop.save_as_seen(window, os.path.join(desktop.out_dir, "window-programming.png"))

    box = final_box(desktop, "Update Complete", SUCCESS)
    desktop.save_as_seen(box, os.path.join(desktop.out_dir, "final-box.png"))
    publish_screenshots(desktop, ("window-programming.png", "final-box.png"))
    desktop.press_ok(box)
    status, report = run.finish()

    expect_ended_cleanly(run, status, report)
    expect_flash_is_the_image(report)
    expect_in_order("the log", stage_log(paths.firmware), run.log().splitlines())
    expect_log_file(desktop, run, stage_log(paths.firmware))
    expect_equal("the window's (minimum, maximum) size", ((400, 200), (400, 200)), size_limits)


def unplugged(desktop, paths, fault, code):
    """The Zentrak goes away mid-update; a second run on the same device, flash as it was left, recovers."""
    flash = os.path.join(desktop.out_dir, "flash.bin")
    run, status, report = update_until_final_box(desktop, paths, "interrupted", ["--fault", fault, "--flash", flash],
                                                 "Update Failed", [f"Guru meditation {code}."])
    expect_ended_cleanly(run, status, report)

    run, status, report = update_until_final_box(desktop, paths, "recovery", ["--flash", flash, *expect_image(paths)],
                                                 "Update Complete", SUCCESS)
    expect_ended_cleanly(run, status, report)
    expect_flash_is_the_image(report)


def failed_run(desktop, paths, options, message_lines, click=True):
    run = UpdaterRun(desktop, paths, "run", ["--fast", *options])
    window = run.window()
    if click:
        desktop.click_update(window)
    desktop.press_ok(final_box(desktop, "Update Failed", message_lines))
    expect_ended_cleanly(run, *run.finish())


#==================================================================================================
CLOSING_MOMENTS = {
    # moment: (zentrak-sim options, log line that shows the stage is reached, info text then)
    "waiting": (["--plug-after", "600"], None, "Looking for Zentrak ..."),
    "preparing": (["--fault", "clrstatus-error:forever"], "INFO : DFU error - clearing status ...", "Initialising ..."),
    "erasing": (["--profile", "h7", "--fault", "busy:forever@erase#1"], "INFO : erasing 0x8000000 - 0x801ffff",
                "Erasing ..."),
    "programming": (["--fault", "busy:forever@data#1"], "INFO : programming 0x8000000 - 0x80007ff", "Programming ..."),
    "tidying-up": ([], "the last block's line", "Tidying up ..."),
}


def closed(desktop, paths, moment):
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
    # A request the close cut short is no fault of the device: at most the line that says why.
    errors = [line for line in run.log().splitlines() if line.startswith("ERROR: ")]
    expect_equal("error lines after the close", [], errors)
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
def standard_streams(desktop, paths, state):
    """Started as launchers, services and pagers leave a program (standard-streams.py), SIGPIPE at its
    default action: the update completes and the run's file holds every line."""
    launcher = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "standard-streams.py"),
                state, "--"]
    run = UpdaterRun(desktop, paths, "update", ["--plug-after", "1", *expect_image(paths)], launcher=launcher)
    desktop.click_update(run.window())
    desktop.press_ok(final_box(desktop, "Update Complete", SUCCESS))
    status, report = run.finish()

    expect_ended_cleanly(run, status, report)
    expect_flash_is_the_image(report)
    expect_log_file(desktop, None, stage_log(paths.firmware))


# Case: the state standard-streams.py starts the program in.
STANDARD_STREAMS = {
    "standard-error-reader-gone": "reader-gone",
    "standard-error-closed": "closed-2",
    "standard-streams-closed": "closed-0-2",
}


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


def real_rom(desktop, paths, rom):
    """The update completes on each, the image in flash, with no request before the device's time."""
    run = UpdaterRun(desktop, paths, "update", ["--plug-after", "1", *REAL_ROMS[rom], *expect_image(paths)])
    desktop.click_update(run.window())
    desktop.press_ok(final_box(desktop, "Update Complete", SUCCESS))
    status, report = run.finish()

    expect_ended_cleanly(run, status, report)
    expect_flash_is_the_image(report)
    expect_equal("requests before the device's time", 0, report["devices"][0]["earlyPolls"])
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


def keyboard_update(desktop, paths, case):
    """A whole update with the keyboard alone, no mouse event: the Update button takes the focus once
    it is enabled, in the window that has the keyboard; its key starts the update, and the final box's
    OK answers its key. The same key pressed while the button is disabled does nothing."""
    update_key, ok_key, plug_after = KEYBOARD_RUNS[case]
    plugging = ["--plug-after", str(plug_after)] if plug_after else []
    run = UpdaterRun(desktop, paths, "update", ["--fast", *plugging, *expect_image(paths)])
    window = run.window()
    if plug_after:
        desktop.wait_info_text(window, "Looking for Zentrak ...")
        desktop.press_key(update_key)
        desktop.wait_info_text(window, DETECTED)
        time.sleep(SECONDS_A_KEY_MAY_TAKE)
        expect_equal("the info text after the key pressed on the disabled button", DETECTED, desktop.info_text(window))
    else:
        desktop.wait_info_text(window, DETECTED)
    expect_equal("the window with the keyboard focus", window, desktop.focused_window())
    desktop.shot("update-focused")

    desktop.press_key(update_key)
    box = final_box(desktop, "Update Complete", SUCCESS)
    expect_equal("the window with the keyboard focus", box, desktop.focused_window())
    desktop.press_key(ok_key)
    status, report = run.finish()
    expect_ended_cleanly(run, status, report)
    expect_flash_is_the_image(report)
    expect_equal("'claiming' lines: the update started once", 1,
                 run.log().splitlines().count("INFO : claiming & configuring DFU interface ..."))


def scaled_desktop(desktop, paths):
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
        box = final_box(desktop, "Update Complete", SUCCESS)
        desktop.save_window(box, shots[scale][1])
        if scale == 1:
            ok_button = desktop.press_ok(box)
        else:   # where the button stands at 100 %, times the scale: OCR misses the word in the larger box
            desktop.click(box, *desktop.scaled(ok_button))
        expect_ended_cleanly(run, *run.finish())

    for (normal, double), what, masked in zip(zip(*shots.values()), ("window", "final box"), ([PROGRESS_BAR], [])):
        width, height = desktop.size_of(normal)
        expect_equal(f"the {what}'s size at 200 %", (2 * width, 2 * height), desktop.size_of(double))
        difference = desktop.difference(normal, double, 2, masked)
        print(f"measured: the {what} at 200 %, shrunk to 100 %, differs from it by {difference:.4f} (RMSE)")
        if difference > SCALED_LOOK_LIMIT:
            raise Failed(f"the {what} at 200 % does not look like the one at 100 %: {double}, {normal}")


scaled_desktop.screen_size = (2560, 1600)   # a 200 % desktop's screen: 1280 x 800 in the programs' units


def demo(desktop, paths):
    """The README's demo command, as a newcomer runs it: click Update, watch, press OK."""
    script = os.path.join(paths.root, "scripts", "run-updater.sh")
    run = UpdaterRun(desktop, paths, "demo", None, program=["bash", script, "demo"])
    window = run.window(timeout=1800)   # the command builds what is missing first
    desktop.click_update(window)
    clicked = time.monotonic()
    box = final_box(desktop, "Update Complete", SUCCESS)
    print(f"measured: the demo update took {time.monotonic() - clicked:.1f} s from the click to the final box")
    desktop.press_ok(box)
    status, _ = run.finish()
    expect_equal("the demo command's exit status", 0, status)


# What the README's command says before it starts the updater on a device it found.
DEVICE_NOTICE = "The updater is about to use this device in ST's bootloader (0483:df11), whatever it is:"
DEVICE_LINE = re.compile(r"  bus \d+, port \S+: 0483:df11 .*serial \S+")


def device_command(desktop, paths):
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
    desktop.press_ok(final_box(desktop, "Update Complete", SUCCESS))
    status, _ = run.finish()
    expect_equal("the command's exit status", 0, status)


CASES = {
    "complete-update": complete_update,
    "unplugged-while-erasing": functools.partial(unplugged, fault="unplug@erase#3", code="0x300"),
    "unplugged-while-programming": functools.partial(unplugged, fault="unplug@data#3", code="0x420"),
    "two-zentraks": functools.partial(failed_run, options=["--plug-after", "1", "--add-device-after", "2"],
                                      message_lines=SEVERAL_ZENTRAKS, click=False),
    "application-mode": functools.partial(failed_run, options=["--fault", "start:appIDLE"],
                                          message_lines=["Guru meditation 0x221."]),
    **{f"closed-while-{moment}": functools.partial(closed, moment=moment) for moment in CLOSING_MOMENTS},
    **{case: functools.partial(standard_streams, state=state) for case, state in STANDARD_STREAMS.items()},
    **{rom: functools.partial(real_rom, rom=rom) for rom in REAL_ROMS},
    **{case: functools.partial(keyboard_update, case=case) for case in KEYBOARD_RUNS},
    "scaled-desktop": scaled_desktop,
    "demo": demo,
    "device-command": device_command,
}

if __name__ == "__main__":
    sys.exit(main(CASES, sys.argv[1:]))
