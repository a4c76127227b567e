#!/usr/bin/env python3
"""The same update of the simulated `zentrak` (realistic timing) by the Linux program under zentrak-sim
and by the Windows test program under Wine, click → final box, beside the update's floor; writes the
table into docs/benchmarks.md, in the section it keeps there (after run-benchmarks.sh's), up to the
section's first heading: what follows it (the breakdown of Wine's time) stays.
    wine.py --app LINUX_PROGRAM --sim ZENTRAK_SIM --simulated WINDOWS_TEST_PROGRAM --wine-prefix DIR
            --floor-ms MS [--updates N] [--markdown docs/benchmarks.md]
The floor is the design's for this profile and image (run-benchmarks.sh's `zentrak` row): the device's
own times and the program's waits, the same on both systems."""

import argparse
import importlib.util
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "common"))
from desktop import Desktop, Failed, UpdaterRun   # noqa: E402
from window_texts import SHOWN   # noqa: E402

# tests/Windows/cases.py: Wine, its prefix, and the test program's runs.
_spec = importlib.util.spec_from_file_location("windows", os.path.join(HERE, "..", "..", "tests", "Windows", "cases.py"))
windows = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(windows)

SECTION = "### Under Wine"
WINE_SYSTEM = "Windows test program under " + subprocess.run(["wine", "--version"], capture_output=True,
                                                             text=True).stdout.strip()


def one_update(desktop, paths, name):
    """Milliseconds from the click on Update to the final box on the screen."""
    run = UpdaterRun(desktop, paths, name, ["--plug-after", "1"])
    window = run.window()
    desktop.click_update(window)
    clicked = time.monotonic()
    box = desktop.wait_window(SHOWN.updateComplete)
    took = (time.monotonic() - clicked) * 1000
    desktop.press_ok(box)
    assert run.finish()[0] == 0, "the exit status"
    return took


def measure(paths, updates):
    times = {"Linux (zentrak-sim, umockdev)": [], WINE_SYSTEM: []}
    with tempfile.TemporaryDirectory() as out, Desktop(out) as desktop:
        for index in range(updates):
            paths.launch = None
            times["Linux (zentrak-sim, umockdev)"].append(one_update(desktop, paths, f"linux-{index}"))
        with windows.Wine(desktop, paths.wine_prefix) as wine:
            windows.SimulatedUpdates(desktop, paths, wine)
            for index in range(updates):
                times[WINE_SYSTEM].append(one_update(desktop, paths, f"wine-{index}"))
    return times


def section(times, floor):
    lines = [SECTION, "",
             "Made by `scripts/benchmarks/wine.py`: the same update of `zentrak` at a real one's speed, click → final "
             "box (the box seen by polling the display, within about 30 ms), by the Linux program and by the Windows "
             "test program (the shipped program's objects with the simulated Zentrak as libusb's backend) under Wine. "
             "Wine is not Windows: its timers, waits and message loop are Wine's on Linux, so this shows what the "
             "Windows code paths cost here, not on a Windows machine.", "",
             f"| system | update, click → final box (median) | floor | update / floor (range of the runs) |",
             "|---|---:|---:|---:|"]
    ms = lambda value: f"{value:,.0f} ms".replace(",", " ")
    for system, values in times.items():
        ratios = [value / floor for value in values]
        lines.append(f"| {system} | {ms(statistics.median(values))} | {ms(floor)} | "
                     f"{statistics.median(ratios):.3f} ({min(ratios):.3f} – {max(ratios):.3f}) |")
    lines += ["", f"{len(next(iter(times.values())))} updates each; load average {os.getloadavg()[0]:.1f} at the end "
              "(the machine was shared)."]
    return lines


def main():
    parser = argparse.ArgumentParser()
    for name in ("--app", "--sim", "--simulated", "--wine-prefix", "--floor-ms"):
        parser.add_argument(name, required=True)
    parser.add_argument("--updates", type=int, default=3)
    parser.add_argument("--markdown", default=os.path.join(HERE, "..", "..", "docs", "benchmarks.md"))
    paths = parser.parse_args()
    paths.chroot_prefix = []
    try:
        lines = section(measure(paths, paths.updates), float(paths.floor_ms))
    except Failed as failure:   # what was seen, not where in this script
        sys.exit(f"wine.py: {failure}")
    print("\n".join(lines))
    # Replaced up to the next heading: the breakdown of Wine's time below the table, written by hand, stays.
    with open(paths.markdown) as file:
        parts = re.split("^" + re.escape(SECTION) + "$", file.read(), maxsplit=1, flags=re.M)
    before, after = parts[0], parts[1] if len(parts) > 1 else ""
    following = re.search("^#+ ", after, flags=re.M)
    after = after[following.start():] if following else ""
    with open(paths.markdown, "w") as file:
        file.write(before.rstrip("\n") + "\n\n" + "\n".join(lines) + "\n" + ("\n" + after if after else ""))


if __name__ == "__main__":
    main()
