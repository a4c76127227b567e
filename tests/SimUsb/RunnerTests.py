"""zentrak-sim as its users see it: refusals of bad invocations (exit 2, one line), its exit status,
and the devices it puts on the bus over time, observed by dfu-util running as PROGRAM.

Each case is a CTest test of its own (SimUsb.Runner.CASE); run by pytest with --sim and --out."""

import argparse
import os
import signal
import subprocess
import sys
import time

import pytest

from harness import Failed, load_json, needs_dfu_util, run_runner, runner_profiles

ADDRESS = "0x08000000"
# A shell function for PROGRAM scripts: waits (up to a minute) until dfu-util lists a line matching $1.
# Half a second between looks: each dfu-util opens and closes a hot-plug listener, and umockdev aborts
# the runner when a listener closes just as the runner sends it a plug event, so fewer is safer.
WAIT_FOR = "wait_for() { for i in $(seq 120); do dfu-util -l | grep -q \"$1\" && return 0; sleep 0.5; done; return 1; }; "


@pytest.fixture
def args(paths):
    """zentrak-sim and the case's own folder, as the cases name them."""
    return argparse.Namespace(runner=paths.sim, work_dir=paths.out)


def run(args, runner_arguments, env=None):
    return run_runner(args.runner, runner_arguments, args.work_dir, env)


def load_report(args, name="report.json"):
    return load_json(os.path.join(args.work_dir, name))


def write_image(args, size=4096):
    with open(os.path.join(args.work_dir, "image.bin"), "wb") as file:
        file.write(bytes((i * 7 + 3) & 0xFF for i in range(size)))


#==============================================================================
# Each bad invocation: exit status 2 and exactly this one line on stderr, PROGRAM never started.
def refusals(profiles):
    return [
        (["--bogus", "--", "touch", "ran"], "zentrak-sim: unknown option '--bogus' (see --help)"),
        (["--profile", "f9", "--", "touch", "ran"], f"zentrak-sim: unknown profile 'f9' (known: {', '.join(profiles)})"),
        (["--profile"], "zentrak-sim: --profile needs a value"),
        (["--expect", "image.bin", "--", "touch", "ran"],
         "zentrak-sim: --expect needs FILE@ADDRESS (e.g. image.bin@0x08000000), not 'image.bin'"),
        (["--plug-after", "soon", "--", "touch", "ran"],
         "zentrak-sim: --plug-after needs a number of seconds (0 or more), not 'soon'"),
        (["--devices", "0", "--", "touch", "ran"], "zentrak-sim: --devices needs a number from 1 to 32, not '0'"),
        (["--fast"], "zentrak-sim: no PROGRAM to run: zentrak-sim [options] -- PROGRAM [ARGS...] (see --help)"),
        (["--expect", "missing.bin@0x08000000", "--", "touch", "ran"],
         "zentrak-sim: cannot read missing.bin: No such file or directory"),
    ]


def test_refuses_bad_invocations(args):
    failures = []
    profiles = runner_profiles(args.runner)
    if "zentrak" not in profiles or len(set(profiles)) != len(profiles):
        raise Failed(f"zentrak-sim --help: expected distinct profiles, zentrak among them, actual {profiles}")
    for arguments, expected_line in refusals(profiles):
        result = run(args, arguments)
        lines = result.stderr.splitlines()
        if result.returncode != 2 or lines != [expected_line] or os.path.exists(os.path.join(args.work_dir, "ran")):
            failures.append(f"{arguments}: expected exit 2 and {[expected_line]}, actual exit {result.returncode} and {lines}")

    # An unknown fault is refused with the device model's own one-line reason.
    result = run(args, ["--fault", "wobble@3", "--", "touch", "ran"])
    lines = result.stderr.splitlines()
    if result.returncode != 2 or len(lines) != 1 or not lines[0].startswith("zentrak-sim: ") or "wobble" not in lines[0]:
        failures.append(f"--fault wobble@3: expected exit 2 and one line naming the fault, actual exit {result.returncode} and {lines}")

    if failures:
        raise Failed("\n".join(failures))


def test_refuses_to_run_without_the_preload_library(args):
    env = dict(os.environ, ZENTRAK_SIM_PRELOAD_LIBRARY="/nonexistent/libumockdev-preload.so.0")
    env.pop("LD_PRELOAD", None)
    result = run(args, ["--", "touch", "ran"], env=env)
    assert result.returncode == 2, "exit status"
    assert result.stderr.splitlines() == ["zentrak-sim: cannot find the umockdev preload library /nonexistent/libumockdev-preload.so.0 " "(install the Debian package umockdev)"], \
        "stderr"


def test_exit_status_is_the_programs_or_tells_what_failed(args):
    write_image(args)
    cases = [
        (["--", "sh", "-c", "exit 7"], 7),
        (["--", "sh", "-c", "kill -KILL $$"], 128 + 9),
        (["--", "/nonexistent/program"], 127),
        (["--fast", "--expect", f"image.bin@{ADDRESS}", "--", "true"], 3),            # the flash does not hold it
        (["--fast", "--expect", f"image.bin@{ADDRESS}", "--", "sh", "-c", "exit 5"], 5),
    ]
    failures = [f"{arguments}: expected exit {expected}, actual {result.returncode}"
                for arguments, expected in cases
                for result in [run(args, arguments)] if result.returncode != expected]
    if failures:
        raise Failed("\n".join(failures))


def test_passes_stop_signals_on_to_the_program(args):
    """SIGTERM (a logout) and SIGHUP (its terminal closed) go on to the program, which ends as it
    will, and the runner stays to report it: the simulated device outlives the signal."""
    for number in (signal.SIGTERM, signal.SIGHUP):
        started = os.path.join(args.work_dir, "started")
        if os.path.exists(started):
            os.unlink(started)
        command = [args.runner, "--fast", "--", "sh", "-c", "touch started; exec sleep 120"]
        runner = subprocess.Popen(command, cwd=args.work_dir, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 60
        while not os.path.exists(started) and time.monotonic() < deadline:
            time.sleep(0.05)
        runner.send_signal(number)
        try:
            runner.wait(timeout=60)
        finally:
            runner.kill()
        assert runner.returncode == 128 + number, f"exit status after {signal.Signals(number).name}"


# SIGTTOU's bit in /proc/PID/status's SigIgn mask (signal N is bit N - 1).
SIGTTOU_IGNORED = f"exit $(( (0x$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status) >> {signal.SIGTTOU - 1}) & 1 ))"


def test_runs_in_a_terminals_background(args):
    """Started with `&` in a terminal set to stop background writers (stty tostop): the runner's lines
    do not stop it, and its program gets SIGTTOU at its default action (exit 1 if it is ignored)."""
    launcher = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "EndToEnd", "standard-streams.py")
    command = [sys.executable, launcher, "terminal-background", "--", args.runner, "--fast", "--", "sh", "-c", SIGTTOU_IGNORED]
    print("$", " ".join(command), flush=True)
    result = subprocess.run(command, cwd=args.work_dir, capture_output=True, text=True, errors="replace", timeout=120)
    print(result.stderr[-3000:], flush=True)
    assert [line for line in result.stderr.splitlines() if "stopped by" in line] == [], "what the terminal stopped"
    assert result.returncode == 0, "exit status (the program's)"


def test_plugs_several_devices_with_their_own_serials(args):
    needs_dfu_util()
    result = run(args, ["--fast", "--devices", "2", "--report", "report.json", "--", "dfu-util", "-l"])
    assert result.returncode == 0, "exit status"
    serials = [device["serial"] for device in load_report(args)["devices"]]
    assert len(set(serials)) == 2, "distinct serials"
    for serial in serials:
        assert result.stdout.count(f'alt=0, name="@Internal Flash  /0x08000000/128*002Kg", serial="{serial}"') == 1, \
            f"alt 0 of {serial} listed by dfu-util"


def test_plugs_in_late_when_asked(args):
    needs_dfu_util()
    script = WAIT_FOR + "dfu-util -l | grep -c 'Found DFU' > at-start.txt; wait_for 'Found DFU'"
    result = run(args, ["--fast", "--plug-after", "3", "--", "sh", "-c", script])
    assert result.returncode == 0, "exit status (the device appeared)"
    assert open(os.path.join(args.work_dir, "at-start.txt")).read().strip() == "0", "devices dfu-util saw at the start"


def test_unplugs_and_replugs_as_a_new_device(args):
    needs_dfu_util()
    result = run(args, ["--fast", "--unplug-after", "1", "--replug-after", "1", "--report", "report.json",
                        "--", "sh", "-c", WAIT_FOR + "wait_for devnum=3"])
    assert result.returncode == 0, "exit status (device 3 appeared)"
    device = load_report(args)["devices"][0]
    assert device["pluggings"] == 2, "pluggings"
    assert device["pluggedAtEnd"] is True, "plugged at the end"


def test_adds_a_second_device_while_the_program_runs(args):
    needs_dfu_util()
    result = run(args, ["--fast", "--add-device-after", "1", "--report", "report.json",
                        "--", "sh", "-c", WAIT_FOR + "wait_for 'path=\"1-2\", alt=0'"])
    assert result.returncode == 0, "exit status (the second device appeared)"
    assert len(load_report(args)["devices"]) == 2, "devices in the report"


def test_program_recovers_after_the_device_dropped_off_mid_flash(args):
    needs_dfu_util()
    write_image(args, 71868)
    flash = f"dfu-util -a 0 -s {ADDRESS} -D image.bin"
    # Looks for the re-plugged device only once it is back: a dfu-util that closes its hot-plug
    # listener while the runner sends the plug event makes umockdev abort the runner.
    script = WAIT_FOR + f"{flash}; sleep 1; wait_for devnum=3 && {flash}"
    result = run(args, ["--fast", "--fault", "unplug@erase#3", "--replug-after", "0.5", "--expect", f"image.bin@{ADDRESS}",
                        "--report", "report.json", "--", "sh", "-c", script])
    assert result.returncode == 0, "exit status (second flash succeeded and the flash holds the image)"
    device = load_report(args)["devices"][0]
    assert device["pluggings"] == 2, "pluggings"
    assert device["earlyPolls"] == 0, "early polls"


def test_writes_every_request_to_the_transcript(args):
    needs_dfu_util()
    result = run(args, ["--fast", "--log-transcript", "transcript.txt", "--report", "report.json", "--", "dfu-util", "-l"])
    assert result.returncode == 0, "exit status"
    lines = open(os.path.join(args.work_dir, "transcript.txt")).read().splitlines()
    assert lines[0] == "# device 1 (serial 3574364C3034)", "header"
    assert len(lines) - 1 == load_report(args)["devices"][0]["requests"]["request"], "request lines"

