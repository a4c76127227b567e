#!/usr/bin/env python3
"""Starts a program with its standard streams as launchers, services, pagers and terminals leave them:

    standard-streams.py STATE -- PROGRAM [ARGS...]

STATE: reader-gone (standard error a pipe whose reader has exited), closed-2 (descriptor 2 closed),
closed-0-2 (descriptors 0, 1 and 2 closed), or terminal-background (descriptors 0 to 2 a terminal
set to stop background writers, `stty tostop`, the program in the terminal's background as `&`
leaves it). SIGPIPE and SIGTTOU are at their default actions, as in a terminal, whatever this
script's parent set. The program replaces this script (same process), but for terminal-background:
there this script stays as the terminal's foreground, reads what the program writes and passes it
on to its own standard error, and ends as the program ended; a program stopped by the terminal is
killed, with a line that says so, and this script exits with 125."""

import fcntl
import os
import select
import signal
import sys
import termios

STOPPED = 125


def reader_gone():
    read_end, write_end = os.pipe()
    os.close(read_end)
    os.dup2(write_end, 2)
    os.close(write_end)


def terminal_background(program):
    """Runs the program in the background of a terminal of its own with TOSTOP set; returns how it ended."""
    master, terminal = os.openpty()
    os.setsid()
    fcntl.ioctl(terminal, termios.TIOCSCTTY, 0)
    attributes = termios.tcgetattr(terminal)
    attributes[3] |= termios.TOSTOP
    termios.tcsetattr(terminal, termios.TCSANOW, attributes)

    child = os.fork()
    if child == 0:
        os.setpgid(0, 0)                  # a job of its own, not the terminal's foreground one
        for stream in (0, 1, 2):
            os.dup2(terminal, stream)
        os.close(terminal)
        os.close(master)
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
        os.execv(program[0], program)
    os.close(terminal)

    terminal_open = True
    while True:
        if terminal_open and select.select([master], [], [], 0.05)[0]:
            try:
                os.write(2, os.read(master, 65536))
            except OSError:               # every other end of the terminal closed: the program has ended
                terminal_open = False
        done, status = os.waitpid(child, (os.WNOHANG if terminal_open else 0) | os.WUNTRACED)
        if done and os.WIFSTOPPED(status):
            print(f"standard-streams.py: the program was stopped by {signal.Signals(os.WSTOPSIG(status)).name}",
                  file=sys.stderr, flush=True)
            os.kill(child, signal.SIGKILL)
            os.waitpid(child, 0)
            return STOPPED
        if done:
            return os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)


STATES = {
    "reader-gone": reader_gone,
    "closed-2": lambda: os.close(2),
    "closed-0-2": lambda: [os.close(fd) for fd in (0, 1, 2)],
    "terminal-background": None,
}

if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[1] not in STATES or sys.argv[2] != "--":
        sys.exit(f"usage: {sys.argv[0]} {'|'.join(STATES)} -- PROGRAM [ARGS...]")
    program = sys.argv[3:]
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    if sys.argv[1] == "terminal-background":
        sys.exit(terminal_background(program))
    STATES[sys.argv[1]]()
    os.execv(program[0], program)
