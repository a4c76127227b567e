"""What the Python test scripts share: their outcome as CTest reads it (0 passed, 1 failed, 77 skipped),
checks, and running zentrak-sim. Standard library only; a script imports it with

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
"""

import argparse
import json
import os
import re
import shutil
import subprocess

SKIPPED = 77                      # CTest's SKIP_RETURN_CODE for these tests


class Failed(Exception):
    """A check failed; the message says what was expected and what was found."""


class Skipped(Exception):
    """The test cannot run here; the message says what is missing."""


def expect_equal(what, expected, actual):
    if expected != actual:
        raise Failed(f"{what}: expected {expected!r}, actual {actual!r}")


def needs_dfu_util():
    if shutil.which("dfu-util") is None:
        raise Skipped("dfu-util is not installed (Debian package dfu-util)")


def fresh_directory(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def load_json(path):
    with open(path) as file:
        return json.load(file)


def run_runner(runner, arguments, cwd, env=None):
    """zentrak-sim with the arguments, echoed with the end of its stderr (its summary lines)."""
    command = [runner] + arguments
    print("$", " ".join(command), flush=True)
    result = subprocess.run(command, cwd=cwd, capture_output=True, text=True, errors="replace", timeout=300, env=env)
    print(result.stderr[-3000:], flush=True)
    return result


def runner_profiles(runner):
    """The profiles zentrak-sim knows, in its own order, as its --help lists them."""
    help_text = subprocess.run([runner, "--help"], capture_output=True, text=True, timeout=60, check=True).stdout
    found = re.search(r"--profile NAME +device profile: (.+) \(default ", help_text)
    if not found:
        raise Failed(f"{runner} --help lists no profiles:\n{help_text}")
    return found.group(1).split(", ")


def outcome(case, where=""):
    """Runs case(), prints PASSED, FAILED or SKIPPED with the reason (and where its files are) and
    returns the exit status."""
    try:
        case()
    except Skipped as reason:
        print(f"SKIPPED: {reason}")
        return SKIPPED
    except (Failed, subprocess.CalledProcessError) as failure:
        print(f"FAILED: {failure}" + (f"\n{where}" if where else ""))
        return 1
    print("PASSED" + (f"; {where}" if where else ""))
    return 0


def run_case_in_work_dir(cases):
    """The main() of a script whose cases each take a fresh --work-dir: runs the case the command
    line names; returns the exit status."""
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(cases))
    parser.add_argument("--work-dir", required=True)
    args = parser.parse_args()
    fresh_directory(args.work_dir)
    return outcome(lambda: cases[args.case](args), f"files in {args.work_dir}")
