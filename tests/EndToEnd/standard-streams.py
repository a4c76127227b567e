#!/usr/bin/env python3
"""Starts a program with its standard streams as launchers, services and pagers leave them:

    standard-streams.py STATE -- PROGRAM [ARGS...]

STATE: reader-gone (standard error a pipe whose reader has exited), closed-2 (descriptor 2 closed)
or closed-0-2 (descriptors 0, 1 and 2 closed). SIGPIPE is at its default action, as in a terminal,
whatever this script's parent set. The program replaces this script (same process)."""

import os
import signal
import sys


def reader_gone():
    read_end, write_end = os.pipe()
    os.close(read_end)
    os.dup2(write_end, 2)
    os.close(write_end)


STATES = {
    "reader-gone": reader_gone,
    "closed-2": lambda: os.close(2),
    "closed-0-2": lambda: [os.close(fd) for fd in (0, 1, 2)],
}

if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[1] not in STATES or sys.argv[2] != "--":
        sys.exit(f"usage: {sys.argv[0]} {'|'.join(STATES)} -- PROGRAM [ARGS...]")
    program = sys.argv[3:]
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    STATES[sys.argv[1]]()
    os.execv(program[0], program)
