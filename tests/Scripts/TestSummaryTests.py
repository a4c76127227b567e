"""scripts/test-summary.py, the test command's last lines, on small JUnit files as CTest writes them:
its lines and its exit status, with and without ZENTRAK_ALLOW_SKIPS=1.

Each case is a CTest test of its own (Scripts.test-summary.CASE), its files in its folder (--out)."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

SUMMARY = os.path.join(HERE, "..", "..", "scripts", "test-summary.py")

# Test cases as CTest's JUnit file gives them, by what became of them.
PASSED = '<testcase name="{}" classname="{}" time="0.1" status="run"><system-out></system-out></testcase>'
FAILED = '<testcase name="{}" classname="{}" time="0.1" status="fail"><failure message=""/><system-out></system-out></testcase>'
DISABLED = '<testcase name="{}" classname="{}" time="0" status="disabled"><system-out>Disabled</system-out></testcase>'
SCRIPT_SKIP = ('<testcase name="{}" classname="{}" time="0.1" status="notrun"><skipped message="SKIP_RETURN_CODE=77"/>'
               '<system-out>looking for dfu-util\nSKIPPED: dfu-util is not installed\n</system-out></testcase>')
GOOGLETEST_SKIP = ('<testcase name="{}" classname="{}" time="0.1" status="notrun">'
                   '<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/><system-out>[ RUN      ] View.Window\n'
                   'ViewSession.cpp:40: Skipped\nXvfb did not start\n\n[  SKIPPED ] View.Window (0 ms)\n'
                   '</system-out></testcase>')
# Runners that passed without running a test: a GoogleTest binary on a shard or filter that holds
# none of its tests, a pytest run that collected nothing or whose tests were all deselected.
GOOGLETEST_NONE = ('<testcase name="{}" classname="{}" time="0.1" status="run"><system-out>Running main() from gtest_main.cc\n'
                   'Note: Google Test filter = Shell.Log\nNote: This is test shard 2 of 2.\n'
                   '[==========] Running 0 tests from 0 test suites.\n[==========] 0 tests from 0 test suites ran. (0 ms total)\n'
                   '[  PASSED  ] 0 tests.\n</system-out></testcase>')
PYTEST_NONE = ('<testcase name="{}" classname="{}" time="0.1" status="run"><system-out>============ test session starts ============\n'
               'collected 3 items / 3 deselected / 0 selected\n\n=========== 3 deselected in 0.01s ===========\n'
               '============ no tests ran in 0.01s ============\n</system-out></testcase>')
GOOGLETEST_ONE = ('<testcase name="{}" classname="{}" time="0.1" status="run"><system-out>[==========] Running 1 test from 1 test suite.\n'
                  '[  PASSED  ] 1 test.\n</system-out></testcase>')
NOT_STARTED = ('<testcase name="{}" classname="{}" time="0" status="notrun"><skipped message="Unable to find executable"/>'
               '<system-out>Unable to find executable: /build/shell_tests</system-out></testcase>')


def junit(work_dir, build, *cases):
    """A JUnit file of `cases`, (template, test name) pairs; its path."""
    path = os.path.join(work_dir, f"{build}.xml")
    with open(path, "w") as file:
        file.write('<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="(empty)" tests="{}">\n'.format(len(cases)))
        for template, name in cases:
            file.write("\t" + template.format(name, name) + "\n")
        file.write("</testsuite>\n")
    return path


def summary(arguments, allow_skips=False):
    """The summary's exit status and lines, ZENTRAK_ALLOW_SKIPS=1 set or not set at all."""
    environment = {key: value for key, value in os.environ.items() if key != "ZENTRAK_ALLOW_SKIPS"}
    if allow_skips:
        environment["ZENTRAK_ALLOW_SKIPS"] = "1"
    result = subprocess.run([sys.executable, SUMMARY] + arguments, env=environment,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    return result.returncode, result.stdout.splitlines()


def expect_summary(what, arguments, allow_skips, status, lines):
    actual_status, actual_lines = summary(arguments, allow_skips)
    assert actual_lines == lines, f"{what}: lines"
    assert actual_status == status, f"{what}: exit status"


REFUSED = ("FAILED: {} did not run (above, with their reasons). Everything they need is installed by this "
           "command, so something is broken; ZENTRAK_ALLOW_SKIPS=1 accepts skips on a machine without root or a display")
ACCEPTED = "{} did not run; accepted, as ZENTRAK_ALLOW_SKIPS=1 asks"


#==============================================================================
# Every test ran: exit 0. A failed test is named, but failing the run is CTest's job; a test disabled
# in its source is counted and not judged.
def test_every_test_ran(out_dir):
    plain = junit(out_dir, "plain", (PASSED, "Shell.Log"), (PASSED, "Shell.Name"), (DISABLED, "View.ByHand"))
    address = junit(out_dir, "address", (PASSED, "Shell.Log"), (FAILED, "Shell.Name"))
    for allow_skips in (False, True):
        expect_summary(f"allow skips {allow_skips}", [f"plain={plain}", f"address={address}"], allow_skips, 0, [
            "plain build: 2 passed, 0 failed, 0 did not run, 1 disabled in their source",
            "address build: 1 passed, 1 failed, 0 did not run",
            "  Shell.Name: failed"])


# A script's skip, a GoogleTest skip and a test CTest could not start: each named with its reason,
# and the run fails unless ZENTRAK_ALLOW_SKIPS=1 accepts them.
def test_skips_fail_unless_allowed(out_dir):
    plain = junit(out_dir, "plain", (PASSED, "Shell.Log"), (SCRIPT_SKIP, "SimUsb.DfuUtil"),
                  (GOOGLETEST_SKIP, "View.Window"), (NOT_STARTED, "Shell.Name"))
    lines = ["plain build: 1 passed, 0 failed, 3 did not run",
             "  SimUsb.DfuUtil: exit status 77: dfu-util is not installed",
             "  View.Window: skipped: Xvfb did not start",
             "  Shell.Name: not run: Unable to find executable: /build/shell_tests"]
    expect_summary("refused", [f"plain={plain}"], False, 1, lines + [REFUSED.format("3 tests")])
    expect_summary("accepted", [f"plain={plain}"], True, 0, lines + [ACCEPTED.format("3 tests")])

    alone = junit(out_dir, "alone", (PASSED, "Shell.Log"), (SCRIPT_SKIP, "SimUsb.DfuUtil"))
    expect_summary("one skip", [f"plain={alone}"], False, 1, [
        "plain build: 1 passed, 0 failed, 1 did not run",
        "  SimUsb.DfuUtil: exit status 77: dfu-util is not installed",
        REFUSED.format("1 test")])


# A runner that passed without running a test (a shard, a filter, options that picked none of its
# tests) fails the run, skips allowed or not, and is named with the line that says so.
def test_a_test_that_ran_none_fails(out_dir):
    plain = junit(out_dir, "plain", (GOOGLETEST_ONE, "Shell.Log"), (GOOGLETEST_NONE, "Shell.Name"),
                  (PYTEST_NONE, "EndToEnd.demo"))
    address = junit(out_dir, "address", (GOOGLETEST_ONE, "Shell.Log"), (SCRIPT_SKIP, "SimUsb.DfuUtil"))
    lines = ["plain build: 1 passed, 2 failed, 0 did not run",
             "  Shell.Name: ran no test ('[==========] Running 0 tests from 0 test suites.')",
             "  EndToEnd.demo: ran no test ('============ no tests ran in 0.01s ============')",
             "address build: 1 passed, 0 failed, 1 did not run",
             "  SimUsb.DfuUtil: exit status 77: dfu-util is not installed",
             "FAILED: 2 tests passed without running a test (above): a variable or an option of its runner picked none"]
    expect_summary("refused", [f"plain={plain}", f"address={address}"], False, 1, lines + [REFUSED.format("1 test")])
    expect_summary("accepted", [f"plain={plain}", f"address={address}"], True, 1, lines + [ACCEPTED.format("1 test")])


# A build the test command could not start counts as a test that did not run.
def test_a_build_that_did_not_start_fails_unless_allowed(out_dir):
    plain = junit(out_dir, "plain", (PASSED, "Shell.Log"))
    arguments = ["--not-run=debian13=the scratch root could not be made", f"plain={plain}"]
    lines = ["debian13 build: did not run: the scratch root could not be made",
             "plain build: 1 passed, 0 failed, 0 did not run"]
    expect_summary("refused", arguments, False, 1, lines + [REFUSED.format("1 test")])
    expect_summary("accepted", arguments, True, 0, lines + [ACCEPTED.format("1 test")])


# A build without results (no file, or not JUnit) fails the run, skips allowed or not.
def test_a_build_without_results_fails(out_dir):
    broken = os.path.join(out_dir, "broken.xml")
    with open(broken, "w") as file:
        file.write("<testsuite>")
    missing = os.path.join(out_dir, "missing.xml")
    for allow_skips in (False, True):
        expect_summary(f"allow skips {allow_skips}", [f"plain={missing}", f"thread={broken}"], allow_skips, 1, [
            f"plain build: no test results ([Errno 2] No such file or directory: '{missing}')",
            "thread build: no test results (no element found: line 1, column 11)",
            "FAILED: a build has no test results"])


# Skips are allowed by the environment only: an option meant to allow them, or any argument the
# summary does not know, is refused in one line before anything is read.
def test_refuses_arguments_it_does_not_know(out_dir):
    plain = junit(out_dir, "plain", (SCRIPT_SKIP, "SimUsb.DfuUtil"))
    usage = "usage: test-summary.py [--not-run=BUILD=REASON...] BUILD=JUNIT_FILE..."
    for arguments, line in [
            (["--allow-skips", f"plain={plain}"],
             "test-summary.py: unknown option --allow-skips (ZENTRAK_ALLOW_SKIPS=1 accepts skips); " + usage),
            ([plain], f"test-summary.py: not BUILD=JUNIT_FILE: {plain}; " + usage),
            (["--not-run=debian13"], "test-summary.py: not --not-run=BUILD=REASON: --not-run=debian13; " + usage),
            ([], "test-summary.py: no builds; " + usage)]:
        expect_summary(" ".join(arguments) or "nothing", arguments, False, 2, [line])

