"""What the Python cases share besides their fixtures (zentrak_fixtures.py): a failure that says what was
expected, the skip where dfu-util is missing, and running zentrak-sim."""

import json
import re
import shutil
import subprocess


class Failed(AssertionError):
    """A check failed; the message says what was expected and what was found."""


def needs_dfu_util():
    import pytest   # here, not above: fonts.py's command runs under any interpreter, with or without pytest
    if shutil.which("dfu-util") is None:
        pytest.skip("dfu-util is not installed (Debian package dfu-util)")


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


def cases(table, name="{}"):
    """pytest's parameters for a case run once per key of the table: the key, the case named by it
    (in the pattern name)."""
    import pytest
    return [pytest.param(key, id=name.format(key)) for key in table]


def also_under(*window_managers):
    """Marks a case to run under these window managers as well (its markers under_NAME), besides the
    bare server and the window managers that every framed case runs under."""
    import pytest

    def marked(case):
        for name in window_managers:
            case = getattr(pytest.mark, "under_" + name)(case)
        return case
    return marked
