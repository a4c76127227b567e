#!/usr/bin/python3
"""Measures the Zentrak Firmware Updater the way its users feel it (see scripts/run-benchmarks.sh).

On an X display of its own, with simulated Zentraks (zentrak-sim) at a real one's speed:
  1. one complete update per profile, from the Update click to the final box, split by stage, beside the
     floor the design allows and beside dfu-util flashing the same image on the same profile;
  2. USB requests per update against the minimum, and early polls;
  3. CPU of each thread while the window waits for a Zentrak, with and without another USB device;
  4. time from start to the window mapped, and peak resident memory during an update;
  5. progress against time of one update (gnuplot).
Prints the tables and writes them with the machine's description to a Markdown file, and the picture
next to it. Times are CLOCK_MONOTONIC: the simulator stamps each request with the same clock.
Needs gnuplot and the tests' X tools (Debian packages; scripts/common.sh installs them).
"""

import argparse
import glob
import json
import os
import platform
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "common"))
import fonts   # noqa: E402
import xserver   # noqa: E402
from desktop import Xlib   # noqa: E402
from window_texts import WINDOW   # noqa: E402

WINDOW_TITLE = "Zentrak Firmware Updater"
WINDOW_SIZE = (400, 200)
UPDATE_BUTTON = (200, 177)          # the middle of the Update button, relative to the window
FLASH_BASE = 0x08000000
PASS_WAIT_MS = 50                   # the update loop's wait after each pass
TIDY_UP_WAIT_MS = 100               # ... once the closing stage has begun
TIDY_UP_PASSES = 10
PATIENCE = 60.0

# A USB device that is not a Zentrak (pid.codes' test ID 1209:0001, one vendor interface), in
# umockdev's device description format; libusb reads its descriptors from the sysfs attribute.
OTHER_DEVICE = "\n".join([
    "P: /devices/pci0000:00/0000:00:14.0/usb1/1-1",
    "E: SUBSYSTEM=usb", "E: DEVTYPE=usb_device", "E: DEVNAME=/dev/bus/usb/001/002",
    "E: BUSNUM=001", "E: DEVNUM=002", "E: PRODUCT=1209/1/100",
    "A: busnum=1\\n", "A: devnum=2\\n", "A: bConfigurationValue=1\\n", "A: speed=12\\n",
    "A: idVendor=1209\\n", "A: idProduct=0001\\n",
    "H: descriptors=" + "120100020000004009120100000101020001" + "090212000101008032" + "0904000000FF000000",
    ""])


def now_ms():
    return time.monotonic() * 1000.0


def median(values, default=0.0):
    return statistics.median(values) if values else default


# A display like a desktop's: Xorg's dummy driver reports its mode's refresh rate (60 Hz) as a graphics
# card's driver does; Xvfb reports none.
DESKTOP_XORG_CONF = """
Section "Device"
    Identifier "card"
    Driver "dummy"
    VideoRam 65536
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 28.0-80.0
    VertRefresh 48.0-75.0
    Modeline "1280x1024_60" 108.00 1280 1328 1440 1688 1024 1025 1028 1066 +hsync +vsync
EndSection
Section "Screen"
    Identifier "screen"
    Device "card"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Modes "1280x1024_60"
    EndSubSection
EndSection
Section "ServerFlags"
    Option "AutoAddDevices" "false"
EndSection
"""


# Display -----------------------------------------------------------------------------------------

class Screen:
    """An X server of our own (Xvfb, or Xorg with a desktop-like display), watched for windows being
    mapped (the tests' X client, which makes the window manager's atoms); clicks and keys go through
    xdotool, as in the tests."""

    def __init__(self, desktop_in=None):
        if desktop_in is None:
            command = xserver.xvfb("1024x768x24")
        else:
            config_dir = os.path.join(desktop_in, "xorg.conf.d")
            os.makedirs(config_dir, exist_ok=True)
            with open(os.path.join(desktop_in, "xorg.conf"), "w") as file:
                file.write(DESKTOP_XORG_CONF)
            command = ["Xorg", "-config", os.path.join(desktop_in, "xorg.conf"), "-configdir", config_dir,
                       "-logfile", os.path.join(desktop_in, "xorg.log"), "-noreset", "-nolisten", "tcp"]
        self.server, self.name = xserver.start(command, PATIENCE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.name is None:
            self.server.kill()
            raise SystemExit(f"benchmark: {command[0]} did not start")
        self.env = dict(os.environ, DISPLAY=self.name, **fonts.linux_environment())
        self.env.pop("XAUTHORITY", None)
        self.xlib = Xlib(self.name)
        if desktop_in is not None:
            # The framework reads each display's refresh rate only where a window manager publishes its
            # work area, as every desktop's does.
            self.xlib.publish_work_area(self.screen_size())

    def close(self):
        self.xlib.close()
        self.server.terminate()
        self.server.wait()

    def x(self, *command):
        return subprocess.run(command, env=self.env, capture_output=True, text=True).stdout

    def screen_size(self):
        return tuple(map(int, re.search(r"dimensions:\s+(\d+)x(\d+)", self.x("xdpyinfo")).groups()))

    def geometry(self, window):
        info = self.x("xwininfo", "-id", str(window))
        found = [re.search(name + r":\s+(-?\d+)", info) for name in ("Width", "Height")]
        return tuple(int(field.group(1)) for field in found) if all(found) else None

    def drain(self):
        self.xlib.window_events.clear()
        self.xlib.top_level_events()
        self.xlib.window_events.clear()

    def wait_mapped(self, title, size=None, timeout=PATIENCE):
        """Blocks until a window with that title (and size) is mapped; returns it and when, in ms."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            select.select([self.xlib.connection], [], [], 0.05)
            seen = now_ms()
            mapped = [event[1] for event in self.xlib.top_level_events() if event[0] == "mapped"]
            self.xlib.window_events.clear()
            for window in mapped:   # a window the framework replaced at once has no name or size left
                if self.x("xdotool", "getwindowname", str(window)).strip() == title and \
                        (size is None or self.geometry(window) == size):
                    return window, seen
        raise SystemExit(f"benchmark: no window {title!r} within {timeout:.0f} s")

    def click(self, window, x, y):
        """Clicks at x, y of the window; returns when the server has taken the click, in ms."""
        self.x("xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1")
        return now_ms()

    def dismiss(self, box, process):
        """Presses the box's OK button: Return with the box focused, else a click where the button
        stands (in the middle of its bottom edge); with no window manager, focus may not have come."""
        for attempt in range(10):
            time.sleep(0.2)
            if attempt % 2 == 0:
                self.x("xdotool", "windowfocus", str(box), "key", "Return")
            elif (geometry := self.geometry(box)):   # None once the box is gone
                self.click(box, geometry[0] // 2, geometry[1] - 25)
            try:
                process.wait(1.0)
                return
            except subprocess.TimeoutExpired:
                continue


# Processes ---------------------------------------------------------------------------------------

class LoggedProcess:
    """A process whose standard error is read line by line, each line stamped when it arrives."""

    def __init__(self, command, env):
        self.started = now_ms()
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True, errors="replace")
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stderr:
            self.lines.append((now_ms(), line.rstrip("\n")))

    def first(self, prefix):
        return next((t for t, line in list(self.lines) if line.startswith(prefix)), None)

    def all(self, prefix):
        return [t for t, line in list(self.lines) if line.startswith(prefix)]

    def matching(self, prefix):
        return [(t, line) for t, line in list(self.lines) if line.startswith(prefix)]

    def wait_line(self, prefix, timeout=PATIENCE):
        deadline = time.monotonic() + timeout
        while self.first(prefix) is None:
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise SystemExit(f"benchmark: no log line {prefix!r}; log:\n" + "\n".join(l for _, l in self.lines[-20:]))
            time.sleep(0.01)

    def finish(self, timeout=PATIENCE):
        status = self.process.wait(timeout)
        self.reader.join(5)
        return status

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)


def program_pid(runner_pid):
    """The updater that a zentrak-sim or umockdev-run process started (its only child)."""
    deadline = time.monotonic() + PATIENCE
    while time.monotonic() < deadline:
        children = []
        for task in glob.glob(f"/proc/{runner_pid}/task/*/children"):
            with open(task) as file:
                children += file.read().split()
        if children:
            return int(children[0])
        time.sleep(0.01)
    raise SystemExit("benchmark: the program did not start")


def thread_cpu_ns(pid):
    """CPU time and wake-ups of each thread so far, by thread id: (name, nanoseconds, wake-ups)."""
    threads = {}
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            with open(task + "/comm") as comm, open(task + "/schedstat") as stat, open(task + "/status") as status:
                wakeups = re.search(r"voluntary_ctxt_switches:\s+(\d+)", status.read()).group(1)
                threads[task] = (comm.read().strip(), int(stat.read().split()[0]), int(wakeups))
        except (OSError, ValueError, AttributeError):
            pass
    return threads


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        return int(re.search(r"VmHWM:\s+(\d+) kB", status.read()).group(1)) / 1024.0


# The device's view: the simulator's transcript --------------------------------------------------

REQUEST = re.compile(r"#(\d+) t=(\d+)us (\w\w) (\w\w) (\w{4}) (\w{4}) (\w{4})(?: out\[([^\]]*)\])? -> ([A-Za-z ]+?)"
                     r"(?: in\[([^\]]*)\])?(?: \(|\s*\|)")


class Request:
    def __init__(self, match):
        self.time = int(match.group(2)) / 1000.0
        self.type, self.request = int(match.group(3), 16), int(match.group(4), 16)
        self.value = int(match.group(5), 16)
        out = bytes.fromhex(match.group(8).replace(" ", "").replace("...", "")) if match.group(8) else b""
        reply = bytes.fromhex(match.group(10).replace(" ", "").replace("...", "")) if match.group(10) else b""
        self.poll_ms, self.state = 0, None
        if self.type == 0xA1 and self.request == 3 and len(reply) >= 5:
            self.kind = "getstatus"
            self.poll_ms, self.state = reply[1] | reply[2] << 8 | reply[3] << 16, reply[4]
        elif self.type == 0x21 and self.request == 1:
            self.kind = ("setaddress" if out[:1] == b"\x21" else "erase" if out[:1] == b"\x41" else "command") \
                if self.value == 0 else "data"
        else:
            self.kind = {(0x21, 4): "clrstatus", (0x21, 6): "abort", (0x80, 6): "getdescriptor"}.get(
                (self.type, self.request), "other")

    @property
    def busy(self):
        return self.kind == "getstatus" and self.state == 4   # dfuDNBUSY


def read_transcript(path):
    with open(path) as file:
        requests = [Request(m) for m in map(REQUEST.match, file) if m]
    return sorted(requests, key=lambda r: r.time)


class Timing:
    """Splits the time between a run's requests into what the design must spend and what is above it.

    After a status reply that says dfuDNBUSY the host must wait the bwPollTimeout it carries; a gap
    longer than that by more than half a pass wait ends a pass of the update loop, which then waits
    its poll interval; any other gap is one request's transfer and the client's work between two
    requests. A request's transfer time is the median gap after requests of its kind that have no
    wait behind them."""

    def __init__(self, requests, pass_wait_ms):
        self.requests = requests
        gaps = [(a, b.time - a.time) for a, b in zip(requests, requests[1:])]
        self.designed = []
        back_to_back = {}
        for request, gap in gaps:
            device = request.poll_ms if request.kind == "getstatus" else 0
            loop = pass_wait_ms if gap - device > pass_wait_ms / 2 else 0
            self.designed.append((request, gap, device, loop))
            if device == 0 and loop == 0:
                back_to_back.setdefault(request.kind, []).append(gap)
        everything = [g for values in back_to_back.values() for g in values]
        self.transfer = {kind: median(values) for kind, values in back_to_back.items()}
        self.fallback_transfer = median(everything)

    def transfer_ms(self, request):
        return self.transfer.get(request.kind, self.fallback_transfer)

    def between(self, first, last):
        """Floor and its parts from request `first` to request `last` (indices)."""
        parts = dict(device=0.0, loop=0.0, transfer=0.0, passes=0,
                     overshoot=0.0, pass_overhead=0.0, between_requests=0.0)
        for request, gap, device, loop in self.designed[first:last]:
            transfer = self.transfer_ms(request)
            parts["device"] += device
            parts["loop"] += loop
            parts["transfer"] += transfer
            key = "pass_overhead" if loop else "overshoot" if device else "between_requests"
            parts[key] += gap - device - loop - transfer
            parts["passes"] += 1 if loop else 0
        parts["floor"] = parts["device"] + parts["loop"] + parts["transfer"]
        return parts


def minimum_requests(requests, block_count):
    """Requests this update needs at the least: the status wait of each command and block (DNLOAD,
    GETSTATUS that starts it, GETSTATUS that sees it done), one layout string, and, once, what
    brings the device to dfuIDLE. With the DfuSe block numbers counting up from 2 one Set Address
    Pointer serves every block; this design sets the address before each block."""
    erases = sum(1 for r in requests if r.kind == "erase")
    first_status = next((r for r in requests if r.kind == "getstatus"), None)
    to_idle = 1 if first_status is not None and first_status.state == 2 else 2   # dfuIDLE: GETSTATUS only
    protocol = to_idle + 1 + 3 * erases + 3 + 3 * block_count
    design = protocol + 3 * (block_count - 1)
    return protocol, design


# Measurements ------------------------------------------------------------------------------------

class Paths:
    def __init__(self, args):
        self.app, self.sim, self.firmware = args.app, args.sim, args.firmware
        self.work = tempfile.mkdtemp(prefix="zentrak-benchmark.")


def update_run(screen, paths, profile):
    """One complete update by the program under zentrak-sim: click to final box."""
    transcript = os.path.join(paths.work, f"update-{profile}.transcript")
    report_file = os.path.join(paths.work, f"update-{profile}.json")
    screen.drain()
    run = LoggedProcess([paths.sim, "--profile", profile, "--log-transcript", transcript, "--report", report_file,
                         "--expect", f"{paths.firmware}@{FLASH_BASE:#x}", "--", paths.app], screen.env)
    try:
        window, _ = screen.wait_mapped(WINDOW_TITLE, WINDOW_SIZE)
        pid = program_pid(run.process.pid)
        run.wait_line("INFO : found Zentrak in DFU mode")
        time.sleep(0.3)   # the button is enabled by a message that follows the log line
        cpu_before = sum(ns for _, ns, _ in thread_cpu_ns(pid).values())
        click = screen.click(window, *UPDATE_BUTTON)
        box_window, box = screen.wait_mapped(WINDOW.updateComplete)
        cpu_ms = (sum(ns for _, ns, _ in thread_cpu_ns(pid).values()) - cpu_before) / 1e6
        rss = peak_rss_mb(pid)
        screen.dismiss(box_window, run.process)
        status = run.finish()
    finally:
        run.stop()
    with open(report_file) as file:
        report = json.load(file)
    if status != 0 or not report.get("expectation", {}).get("met"):
        raise SystemExit(f"benchmark: the update on {profile} did not end well (status {status}); log:\n"
                         + "\n".join(l for _, l in run.lines[-20:]))
    return dict(run=run, click=click, box=box, requests=read_transcript(transcript), report=report,
                cpu_ms=cpu_ms, rss_mb=rss)


def dfu_util_run(paths, profile):
    transcript = os.path.join(paths.work, f"dfu-util-{profile}.transcript")
    report_file = os.path.join(paths.work, f"dfu-util-{profile}.json")
    started = now_ms()
    status = subprocess.run([paths.sim, "--profile", profile, "--log-transcript", transcript, "--report", report_file,
                             "--expect", f"{paths.firmware}@{FLASH_BASE:#x}", "--",
                             "dfu-util", "-a", "0", "-s", f"{FLASH_BASE:#x}", "-D", paths.firmware],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    wall = now_ms() - started
    if status != 0:
        raise SystemExit(f"benchmark: dfu-util on {profile} failed (status {status})")
    with open(report_file) as file:
        report = json.load(file)
    return dict(requests=read_transcript(transcript), report=report, wall=wall)


def analyse_update(measured, firmware_size):
    """The stages of one update, measured and at the floor, and where the time above the floor went."""
    run, requests = measured["run"], measured["requests"]
    timing = Timing(requests, PASS_WAIT_MS)
    first_erase = next(i for i, r in enumerate(requests) if r.kind == "erase")
    first_program = next(i for i, r in enumerate(requests) if r.kind == "setaddress")
    last = len(requests) - 1
    answered = requests[last].time + timing.transfer_ms(requests[last])

    claim_line = run.first("INFO : claiming & configuring DFU interface")
    prepare_passes = 1 + len(run.all("INFO : setting DFU interface to IDLE")) + 1
    # The claim pass sends nothing the device sees: its wait is the floor before the first request.
    prepare = timing.between(0, first_erase)
    erase = timing.between(first_erase, first_program)
    program = timing.between(first_program, last)
    blocks = sum(1 for r in requests if r.kind == "data")
    tidy_floor = PASS_WAIT_MS + TIDY_UP_PASSES * TIDY_UP_WAIT_MS

    stages = [
        ("click → first pass", measured["click"], claim_line, PASS_WAIT_MS, 1, 0),
        ("preparing", claim_line, requests[first_erase].time, PASS_WAIT_MS + prepare["floor"], prepare_passes,
         first_erase),
        ("erasing", requests[first_erase].time, requests[first_program].time, erase["floor"],
         sum(1 for r in requests if r.kind == "erase"), first_program - first_erase),
        ("programming", requests[first_program].time, answered, program["floor"] + timing.transfer_ms(requests[last]),
         blocks, last + 1 - first_program),
        ("tidying up, final box", answered, measured["box"], tidy_floor, TIDY_UP_PASSES + 1, 0),
    ]
    rows = [dict(stage=name, measured=end - start, floor=floor, passes=passes, requests=count)
            for name, start, end, floor, passes, count in stages]
    total = dict(stage="update", measured=measured["box"] - measured["click"], floor=sum(r["floor"] for r in rows),
                 passes=sum(r["passes"] for r in rows), requests=len(requests))

    parts = [prepare, erase, program]
    above = dict(
        click=rows[0]["measured"] - rows[0]["floor"],
        pass_overhead=sum(p["pass_overhead"] for p in parts),
        overshoot=sum(p["overshoot"] for p in parts),
        between_requests=sum(p["between_requests"] for p in parts),
        tidy_and_box=rows[4]["measured"] - rows[4]["floor"])
    above["other"] = total["measured"] - total["floor"] - sum(above.values())
    protocol_min, design_min = minimum_requests(requests, blocks)
    return dict(rows=rows, total=total, above=above, timing=timing, protocol_min=protocol_min,
                design_min=design_min, indices=(first_erase, first_program, last), answered=answered,
                claimed=run.first("INFO : Zentrak DFU interface claimed"), firmware_size=firmware_size,
                erased=[int(end, 16) + 1 - FLASH_BASE for _, end in
                        (re.search(r"0x(\w+) - 0x(\w+)", line).groups() for _, line in run.matching("INFO : erasing "))])


def idle_cpu(screen, paths, seconds, with_other_device):
    """CPU of each thread over `seconds` while the window waits for a Zentrak."""
    command = ["umockdev-run"]
    if with_other_device:
        device_file = os.path.join(paths.work, "other-device.umockdev")
        with open(device_file, "w") as file:
            file.write(OTHER_DEVICE)
        command += ["-d", device_file]
    screen.drain()
    run = LoggedProcess(command + ["--", paths.app], screen.env)
    try:
        screen.wait_mapped(WINDOW_TITLE, WINDOW_SIZE)
        pid = program_pid(run.process.pid)
        time.sleep(2.0)   # past start-up
        before, started = thread_cpu_ns(pid), now_ms()
        time.sleep(seconds)
        after, elapsed = thread_cpu_ns(pid), now_ms() - started
    finally:
        run.stop()
    threads = {}
    for task, (name, ns, wakeups) in after.items():
        _, ns_before, wakeups_before = before.get(task, (name, 0, 0))
        cpu, rate = threads.get(name, (0.0, 0.0))
        threads[name] = (cpu + (ns - ns_before) / 1e6 / elapsed * 100.0,
                         rate + (wakeups - wakeups_before) / elapsed * 1000.0)
    return threads


def startup(screen, paths, runs):
    """Milliseconds from starting the program to its window mapped at its size; the program runs plainly."""
    times = []
    for _ in range(runs):
        screen.drain()
        run = LoggedProcess([paths.app], screen.env)
        try:
            _, mapped = screen.wait_mapped(WINDOW_TITLE, WINDOW_SIZE)
            times.append(mapped - run.started)
        finally:
            run.stop()
    return times


# Output ------------------------------------------------------------------------------------------

def machine():
    with open("/proc/cpuinfo") as file:
        model = re.search(r"model name\s*:\s*(.*)", file.read())
    with open("/proc/meminfo") as file:
        memory = int(re.search(r"MemTotal:\s+(\d+)", file.read()).group(1)) / 1024 / 1024
    release = ""
    if os.path.exists("/etc/debian_version"):
        with open("/etc/debian_version") as file:
            release = "Debian " + file.read().strip() + ", "
    load = os.getloadavg()
    return (f"{model.group(1) if model else platform.processor()}, {os.cpu_count()} cores, {memory:.0f} GiB; "
            f"{release}Linux {platform.release()}; Xvfb; load average {load[0]:.1f} at the start")


def fmt(value, digits=0):
    return f"{value:,.{digits}f}".replace(",", " ")


def ratio_range(ratios):
    """The median ratio, and the range over all runs when there were several."""
    shown = f"{ratios[len(ratios) // 2]:.3f}"
    return shown if len(ratios) == 1 else f"{shown} ({ratios[0]:.3f} – {ratios[-1]:.3f})"


def update_tables(results):
    lines = ["| profile | update, click → final box | floor | update / floor (goal ≤ 1.02; range of the runs) | dfu-util | "
             "update / dfu-util | requests (protocol min. / this design's min. / dfu-util) | early polls "
             "(goal 0; dfu-util) | peak RSS (goal < 40 MB) | CPU per update |",
             "|---|---:|---:|---:|---:|---:|---|---|---:|---:|"]
    for profile, (measured, analysis, dfu) in results.items():
        total = analysis["total"]
        device = measured["report"]["devices"][0]
        dfu_device = dfu["report"]["devices"][0]
        lines.append(
            f"| {profile} | {fmt(total['measured'])} ms | {fmt(total['floor'])} ms | "
            f"{ratio_range(analysis['ratios'])} | {fmt(dfu['span'])} ms | {total['measured'] / dfu['span']:.2f} | "
            f"{total['requests']} ({analysis['protocol_min']} / {analysis['design_min']} / "
            f"{dfu_device['requests']['request']}) | {device['earlyPolls']} ({dfu_device['earlyPolls']}) | "
            f"{measured['rss_mb']:.1f} MB | {fmt(measured['cpu_ms'])} ms |")
    out = ["### Complete updates", ""] + lines + [""]

    for profile, (measured, analysis, dfu) in results.items():
        out += [f"#### `{profile}`: stages", "",
                "| stage | measured | floor | above the floor | passes | requests |", "|---|---:|---:|---:|---:|---:|"]
        for row in analysis["rows"] + [analysis["total"]]:
            bold = "**" if row is analysis["total"] else ""
            out.append(f"| {bold}{row['stage']}{bold} | {fmt(row['measured'], 1)} ms | {fmt(row['floor'], 1)} ms | "
                       f"{fmt(row['measured'] - row['floor'], 1)} ms | {row['passes']} | {row['requests']} |")
        above, timing = analysis["above"], analysis["timing"]
        transfers = ", ".join(f"{kind} {ms:.2f}" for kind, ms in sorted(timing.transfer.items()))
        out += ["", f"Above the floor ({fmt(analysis['total']['measured'] - analysis['total']['floor'], 1)} ms): "
                f"click until the loop's next pass {above['click']:.1f} ms; waits between passes beyond "
                f"{PASS_WAIT_MS} ms {above['pass_overhead']:.1f} ms; status polls later than the device's "
                f"bwPollTimeout {above['overshoot']:.1f} ms; back-to-back requests slower than the median "
                f"{above['between_requests']:.1f} ms; tidying up and opening the final box beyond "
                f"{PASS_WAIT_MS} + {TIDY_UP_PASSES} × {TIDY_UP_WAIT_MS} ms {above['tidy_and_box']:.1f} ms; "
                f"the rest (the claim pass, which the device does not see, and clock skew) {above['other']:.1f} ms. "
                f"Transfer times, ms (median request-to-request gap with no wait): {transfers}.", ""]
    return out


def cpu_table(idle, seconds):
    names = sorted({name for threads in idle.values() for name in threads})
    out = [f"### CPU while the window waits for a Zentrak ({seconds:.0f} s: % of one core, and wake-ups a second)", "",
           "| thread | " + " | ".join(idle) + " |", "|---|" + "---:|" * len(idle)]
    for name in names:
        out.append(f"| {name} | " + " | ".join("{:.2f} % ({:.0f}/s)".format(*threads.get(name, (0.0, 0.0)))
                                              for threads in idle.values()) + " |")
    out.append("| **program (goal < 1 %)** | " + " | ".join(
        "**{:.2f} %** ({:.0f}/s)".format(sum(c for c, _ in t.values()), sum(w for _, w in t.values()))
        for t in idle.values()) + " |")
    return out + ["", "The percentages move by a few tenths of a point between runs on a shared virtual machine, busy "
                  "or quiet; the wake-up rates do not. The framework's timer thread runs the window's refresh timer at the "
                  "display's rate: 100 Hz under Xvfb, which reports none (the first two columns), 60 Hz on a display "
                  "that reports 60 Hz (Xorg's dummy driver with a window manager's work area, as on a desktop).", ""]


def start_table(times, results):
    rss = ", ".join(f"{p} {m['rss_mb']:.1f} MB" for p, (m, _, _) in results.items())
    return ["### Start-up and memory", "",
            "| figure | value | goal |", "|---|---:|---:|",
            f"| start → window mapped at its size (median of {len(times)}; slowest) | {median(times):.0f} ms "
            f"({max(times):.0f} ms) | < 300 ms |",
            f"| peak resident memory, start to final box | {rss} | < 40 MB |", ""]


def picture(measured, analysis, png, work):
    """Progress against time since the click: each stage's progress as the program sets it, and
    the same progress at the floor's pace (dashed)."""
    requests, timing = measured["requests"], analysis["timing"]
    first_erase, first_program, last = analysis["indices"]
    size, click = analysis["firmware_size"], measured["click"]
    # The floor's clock: the click pass's wait, the claim pass's wait, then each request's floor gap.
    floor_at, clock = {}, 2 * PASS_WAIT_MS
    for index, (request, gap, device, loop) in enumerate(timing.designed):
        floor_at[index] = clock
        clock += device + loop + timing.transfer_ms(request)
    floor_at[last] = clock
    floor_end = clock + timing.transfer_ms(requests[last])

    series = {"preparing": [(analysis["claimed"] - click, PASS_WAIT_MS, 0.33)],
              "erasing": [], "programming": [], "tidying up": []}
    prepare_done = [i for i in range(first_erase) if requests[i].kind in ("getstatus", "getdescriptor")]
    idle_index = next(i for i in prepare_done if requests[i].state == 2)
    series["preparing"] += [(requests[idle_index].time - click, floor_at[idle_index], 0.67),
                            (requests[first_erase - 1].time - click, floor_at[first_erase - 1], 1.0)]
    page = 0
    for index in range(first_erase, first_program):
        if requests[index].kind == "erase":
            page += 1
            series["erasing"].append((requests[index].time - click, floor_at[index],
                                      min(1.0, analysis["erased"][page - 1] / size)))
    offset, block = 0, None
    for index in range(first_program, last + 1):
        request = requests[index]
        if request.kind == "data":
            block = index
        elif block is not None and request.kind == "getstatus" and request.state == 5:   # dfuDNLOAD-IDLE
            series["programming"].append((request.time - click, floor_at[index], offset / size))
            offset += 2048 if index < last else 0
            block = None
    series["tidying up"] = [(analysis["answered"] - click, floor_end, 0.0),
                            (measured["box"] - click, floor_end + PASS_WAIT_MS + TIDY_UP_PASSES * TIDY_UP_WAIT_MS, 1.0)]

    data = os.path.join(work, "progress.dat")
    with open(data, "w") as file:
        for name, points in series.items():
            file.write(f'"{name}"\n')
            for actual, floor, progress in points:
                file.write(f"{actual / 1000:.4f} {progress:.4f} {floor / 1000:.4f}\n")
            file.write("\n\n")
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "progress.gnuplot")
    subprocess.run(["gnuplot", "-e", f"data='{data}'; out='{png}'", script], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--firmware", required=True)
    parser.add_argument("--markdown", required=True, help="the Markdown file to write")
    parser.add_argument("--picture", required=True, help="the PNG file to write")
    parser.add_argument("--profiles", default="zentrak,f4,h7")
    parser.add_argument("--cpu-seconds", type=float, default=30.0)
    parser.add_argument("--startups", type=int, default=7)
    parser.add_argument("--updates", type=int, default=3, help="updates per profile; the median one is shown")
    args = parser.parse_args()

    paths = Paths(args)
    firmware_size = os.path.getsize(args.firmware)
    screen = Screen()
    try:
        results = {}
        for profile in args.profiles.split(","):
            print(f"benchmark: update and dfu-util on {profile} ...", file=sys.stderr)
            # A shared machine now and then preempts a run: of several, the one with the median ratio stands.
            runs = []
            for _ in range(args.updates):
                measured = update_run(screen, paths, profile)
                runs.append((measured, analyse_update(measured, firmware_size)))
            runs.sort(key=lambda run: run[1]["total"]["measured"] / run[1]["total"]["floor"])
            measured, analysis = runs[len(runs) // 2]
            analysis["ratios"] = [a["total"]["measured"] / a["total"]["floor"] for _, a in runs]
            dfu = dfu_util_run(paths, profile)
            dfu["span"] = dfu["requests"][-1].time - dfu["requests"][0].time
            results[profile] = (measured, analysis, dfu)
        print("benchmark: CPU while waiting ...", file=sys.stderr)
        idle = {"no USB device": idle_cpu(screen, paths, args.cpu_seconds, False),
                "a non-Zentrak USB device": idle_cpu(screen, paths, args.cpu_seconds, True)}
        try:
            desktop = Screen(desktop_in=os.path.join(paths.work, "desktop"))
        except SystemExit as failure:   # Xorg may refuse to start, e.g. for a user who may not run it
            print(f"{failure}: no figures for a 60 Hz display", file=sys.stderr)
        else:
            try:
                idle["no USB device, 60 Hz display"] = idle_cpu(desktop, paths, args.cpu_seconds, False)
            finally:
                desktop.close()
        print("benchmark: start-up ...", file=sys.stderr)
        starts = startup(screen, paths, args.startups)
        first = next(iter(results))
        picture(results[first][0], results[first][1], args.picture, paths.work)
    finally:
        screen.close()

    body = update_tables(results) + cpu_table(idle, args.cpu_seconds) + start_table(starts, results)
    print("\n".join(body))
    header = ["# Benchmarks", "",
              "Made by `scripts/run-benchmarks.sh`; every figure below comes from one run of it. Simulated devices "
              "(zentrak-sim) at a real one's speed; the program is the plain build (RelWithDebInfo).", "",
              f"Machine: {machine()}.", "",
              f"![Progress against time of one update on `{first}`]({os.path.basename(args.picture)})", ""]
    # wine.py's section, which this run does not measure, stays as it was.
    wine = ""
    if os.path.exists(args.markdown):
        with open(args.markdown) as file:
            wine = "".join(re.split("^(?=### Under Wine$)", file.read(), maxsplit=1, flags=re.M)[1:])
    with open(args.markdown, "w") as file:
        file.write("\n".join(header + body) + ("\n\n" + wine if wine else ""))
    shutil.rmtree(paths.work)   # kept when a run fails: its transcripts and reports are there


if __name__ == "__main__":
    main()
