"""The whole view test binary (--view-tests) once more, on a display of its own under the window
manager --window-manager names: focus and windows as on a user's desktop."""

import subprocess


def test_all(desktop, paths):
    command = [paths.view_tests, *([f"--gtest_filter={paths.view_tests_filter}"] if paths.view_tests_filter else [])]
    status = subprocess.run(command, env=desktop.env).returncode
    assert status == 0, f"{command[0]} ended with {status} under {desktop.window_manager}"
