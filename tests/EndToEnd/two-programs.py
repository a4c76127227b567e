#!/usr/bin/env python3
"""Starts a program twice, as a user who starts the updater again while the first one runs:

    two-programs.py -- PROGRAM [ARGS...]

Prints "started PID" for each, the second started two seconds after the first, then waits for both; exits with the first status of
theirs that is not 0 (128 + N for a signal N), else 0."""

import subprocess
import sys
import time

SECONDS_BETWEEN_STARTS = 2

if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] != "--":
        sys.exit(f"usage: {sys.argv[0]} -- PROGRAM [ARGS...]")
    programs = []
    for _ in range(2):
        programs.append(subprocess.Popen(sys.argv[2:]))
        print("started", programs[-1].pid, flush=True)
        # A user starts the second a moment after the first. Started in the same instant on the
        # simulated bus, one of them was seen to fail libusb_init() (once, in an AddressSanitizer
        # build beside other tests), which is not what this case is about.
        time.sleep(SECONDS_BETWEEN_STARTS)
    statuses = [program.wait() for program in programs]
    sys.exit(next((128 - status if status < 0 else status for status in statuses if status), 0))
