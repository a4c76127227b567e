#!/usr/bin/env python3
"""Starts a program twice, as a user who starts the updater again while the first one runs:

    two-programs.py -- PROGRAM [ARGS...]

Prints "started PID" for each, the first first, then waits for both; exits with the first status of
theirs that is not 0 (128 + N for a signal N), else 0."""

import subprocess
import sys

if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] != "--":
        sys.exit(f"usage: {sys.argv[0]} -- PROGRAM [ARGS...]")
    programs = [subprocess.Popen(sys.argv[2:]) for _ in range(2)]
    for program in programs:
        print("started", program.pid, flush=True)
    statuses = [program.wait() for program in programs]
    sys.exit(next((128 - status if status < 0 else status for status in statuses if status), 0))
