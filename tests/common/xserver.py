"""The one way the tests start an X server of their own: on a display number no other server has,
which the server writes (-displayfd) once it accepts clients. desktop.py and the benchmarks start
one per run with start(); the test command and the Debian 13 slice with the command

    xserver.py WIDTHxHEIGHTxDEPTH LOG_FILE SECONDS

which starts Xvfb, its output in LOG_FILE, prints "DISPLAY PID" once it is ready and leaves it
running; exit status 1 when it ended before it was ready, 2 when it was not ready within SECONDS."""

import os
import select
import subprocess
import sys
import time


def xvfb(screen):
    return ["Xvfb", "-screen", "0", screen, "-nolisten", "tcp"]


def start(command, timeout, **options):
    """Starts the server command in a session of its own; returns the process and its display
    (":N"), or None for the display when it did not get ready within timeout seconds."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen([*command, "-displayfd", str(write_end)], pass_fds=(write_end,),
                               start_new_session=True, **options)
    os.close(write_end)
    # The server writes the number and then the line break, and gives up if the pipe closes in between.
    number, deadline = b"", time.monotonic() + timeout
    while not number.endswith(b"\n") and select.select([read_end], [], [], max(0, deadline - time.monotonic()))[0]:
        chunk = os.read(read_end, 64)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    return process, ":" + number.decode().strip() if number.endswith(b"\n") else None


if __name__ == "__main__":
    screen, log_path, seconds = sys.argv[1:]
    with open(log_path, "w") as log:
        server, display = start(xvfb(screen), float(seconds), stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    if display is None:
        ended = server.poll() is not None
        server.kill()
        sys.exit(1 if ended else 2)
    print(display[1:], server.pid)
