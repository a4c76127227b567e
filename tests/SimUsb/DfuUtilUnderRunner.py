"""dfu-util, a DFU client nobody here wrote, against a simulated Zentrak under zentrak-sim: it lists the
device, flashes a 71868-byte image without a single early poll, the flash then holds the image (and
nothing else changed), and dfu-util -U reads the image back from a second run that continues with the
flash the first one left.

Once per profile (SimUsb.DfuUtil.PROFILE, at --fast), and once at the zentrak profile's realistic timing,
where zero early polls is the point (SimUsb.DfuUtil.zentrak_realistic); run by pytest with --sim and --out."""

import argparse
import os
import re

import pytest

from harness import Failed, load_json, needs_dfu_util, run_runner, runner_profiles

IMAGE_SIZE = 71868
ADDRESS = 0x08000000


def made_up_image():
    """Deterministic bytes that look like firmware to no one (xorshift32), never one erased page."""
    state = 0x2545F491
    image = bytearray()
    while len(image) < IMAGE_SIZE:
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        image += state.to_bytes(4, "little")
    return bytes(image[:IMAGE_SIZE])


class Check:
    def __init__(self):
        self.failures = []

    def equal(self, what, expected, actual):
        if expected != actual:
            self.failures.append(f"{what}: expected {expected!r}, actual {actual!r}")
        return expected == actual


def run_under_runner(args, runner_options, command):
    timing = [] if args.realistic else ["--fast"]
    return run_runner(args.runner, ["--profile", args.profile] + timing + runner_options + ["--"] + command, args.work_dir)


def report(args, name):
    return load_json(os.path.join(args.work_dir, name))


def flash_list_and_read_back(args):
    needs_dfu_util()
    image = made_up_image()
    with open(os.path.join(args.work_dir, "image.bin"), "wb") as file:
        file.write(image)

    check = Check()

    # dfu-util -l: one line per alt setting; alt 0 is the internal flash, with the device's serial.
    listing = run_under_runner(args, ["--report", "list.json"], ["dfu-util", "-l"])
    check.equal("dfu-util -l exit status", 0, listing.returncode)
    serial = report(args, "list.json")["devices"][0]["serial"]
    alt0 = re.findall(r'Found DFU: \[0483:df11\] .*alt=0, name="(@Internal Flash[^"]*)", serial="([^"]*)"', listing.stdout)
    check.equal("dfu-util -l: alt 0 internal flash entries", 1, len(alt0))
    if alt0:
        check.equal("serial listed by dfu-util", serial, alt0[0][1])

    # Flash, checked by the runner itself (--expect) and in its report.
    flash = run_under_runner(args, ["--flash", "flash.bin", "--expect", f"image.bin@{ADDRESS:#010x}", "--report", "flash.json"],
                             ["dfu-util", "-a", "0", "-s", f"{ADDRESS:#010x}", "-D", "image.bin"])
    check.equal("zentrak-sim exit status after dfu-util -D", 0, flash.returncode)
    if flash.returncode != 0:
        print(flash.stdout[-2000:], flash.stderr[-2000:], sep="\n")
    device = report(args, "flash.json")["devices"][0]
    expectation = report(args, "flash.json")["expectation"]
    check.equal("early polls", 0, device["earlyPolls"])
    check.equal("flash equals the image at the address", True, expectation["matches"])
    check.equal("pages outside the image untouched", True, expectation["untouchedOutside"])
    check.equal("data blocks written", True, device["requests"]["data"] > 0)

    # Read back from the flash the first run left (--flash), exactly the image's length.
    readback = run_under_runner(args, ["--flash", "flash.bin"],
                                ["dfu-util", "-a", "0", "-s", f"{ADDRESS:#010x}:{IMAGE_SIZE}", "-U", "readback.bin"])
    check.equal("zentrak-sim exit status after dfu-util -U", 0, readback.returncode)
    read_path = os.path.join(args.work_dir, "readback.bin")
    read = open(read_path, "rb").read() if os.path.exists(read_path) else b""
    check.equal("bytes read back", IMAGE_SIZE, len(read))
    if read != image:
        first = next((i for i in range(min(len(read), len(image))) if read[i] != image[i]), min(len(read), len(image)))
        check.failures.append(f"read-back image differs from offset {first} ({ADDRESS + first:#010x}) on")

    if check.failures:
        raise Failed("\n".join(check.failures))


def pytest_generate_tests(metafunc):
    """One run per profile that zentrak-sim (--sim) names in its --help, at --fast, and one more at the
    zentrak profile's realistic timing."""
    runner = metafunc.config.getoption("--sim")
    profiles = runner_profiles(runner) if runner else []
    metafunc.parametrize("profile, realistic", [*(pytest.param(profile, False, id=profile) for profile in profiles),
                                                pytest.param("zentrak", True, id="zentrak_realistic")])


def test_dfu_util(paths, profile, realistic):
    flash_list_and_read_back(argparse.Namespace(runner=paths.sim, profile=profile, realistic=realistic,
                                                work_dir=paths.out))
