#!/usr/bin/env python3
"""The last lines of the test command: for each build, how many tests passed, failed and did not run,
and each test that did not run with the reason it gave, read from the JUnit file CTest wrote for it
(ctest --output-junit).

A test that did not run is one that skipped (a script's exit status 77, a GoogleTest skip) or that
CTest could not start. The test command installs everything the tests need, so such a test means
something is broken, and it fails the run unless the environment has ZENTRAK_ALLOW_SKIPS=1. A test
disabled in its source (GoogleTest's DISABLED_ prefix, the DISABLED property) is run by hand: it is
counted, not judged.

A test that passed although its runner ran none of its tests (GoogleTest's "Running 0 tests", pytest's
"no tests ran": a filter or a shard picked none) counts as failed, and fails the run whatever
ZENTRAK_ALLOW_SKIPS says.

    test-summary.py [--not-run=BUILD=REASON...] BUILD=JUNIT_FILE...

--not-run names a build the test command could not start at all (it counts as one test that did not run).

Exit status: 0 when every test that was not disabled ran, or ZENTRAK_ALLOW_SKIPS=1 accepts those that
did not; 1 when one did not run, one ran no test, or a build has no results; 2 when the arguments are wrong (an option
other than --not-run among them). A test that failed is named; CTest's own status fails the run."""

import os
import re
import sys
import xml.etree.ElementTree as ElementTree

REASON_LIMIT = 300   # characters of a reason shown; the whole output is in the build's LastTest.log

# What a runner says when it ran none of its tests: GoogleTest's count, pytest's last line.
RAN_NONE = re.compile(r"^\[=+\] Running 0 tests from|^=* ?no tests ran in |^collected 0 items", re.MULTILINE)


def googletest_skip_message(lines):
    """The message of a GoogleTest skip: the lines after "FILE:LINE: Skipped", up to a blank line."""
    for index, line in enumerate(lines):
        if line.endswith(": Skipped"):
            message = []
            for following in lines[index + 1:]:
                if not following.strip() or following.startswith("[  SKIPPED ]"):
                    break
                message.append(following.strip())
            return " ".join(message)
    return ""


def reason(case):
    """Why the test did not run, as its output says it; CTest's own word for it when the output says nothing."""
    lines = [line.rstrip() for line in (case.findtext("system-out") or "").splitlines()]
    skipped = case.find("skipped")
    why = skipped.get("message", "") if skipped is not None else ""
    if why.startswith("SKIP_RETURN_CODE="):
        how = "exit status " + why.split("=", 1)[1]
    elif why == "SKIP_REGULAR_EXPRESSION_MATCHED":
        how = "skipped"
    else:
        how = "not run: " + why
    said = googletest_skip_message(lines)
    said = said or next((line.split(":", 1)[1].strip() for line in reversed(lines)
                         if line.startswith("SKIPPED:")), "")
    said = said or next((line.strip() for line in reversed(lines) if line.strip()), "no output")
    if len(said) > REASON_LIMIT:
        said = said[:REASON_LIMIT] + " ..."
    # CTest's own word, when the output begins with it ("Unable to find executable: PATH"), is said once.
    if why and said.startswith(why):
        return f"not run: {said}"
    return f"{how}: {said}"


def ran_none(case):
    """The line in which the test's runner says it ran none of its tests, or None."""
    said = RAN_NONE.search(case.findtext("system-out") or "")
    return said.group(0) + said.string[said.end():].split("\n", 1)[0] if said else None


def summarise(build, path):
    """Prints the build's counts, its tests that failed or ran no test and those that did not run;
    returns how many did not run and how many ran no test, or None when the build has no results."""
    try:
        cases = ElementTree.parse(path).getroot().iter("testcase")
    except (OSError, ElementTree.ParseError) as error:
        print(f"{build} build: no test results ({error})")
        return None
    by_status = {}
    for case in cases:
        by_status.setdefault(case.get("status"), []).append(case)
    ran, failed = by_status.pop("run", []), by_status.pop("fail", [])
    passed = [case for case in ran if not ran_none(case)]
    empty = [case for case in ran if ran_none(case)]
    disabled, not_run = by_status.pop("disabled", []), sum(by_status.values(), [])
    counts = f"{len(passed)} passed, {len(failed) + len(empty)} failed, {len(not_run)} did not run"
    if disabled:
        counts += f", {len(disabled)} disabled in their source"
    print(f"{build} build: {counts}")
    for case in failed:
        print(f"  {case.get('name')}: failed")
    for case in empty:
        print(f"  {case.get('name')}: ran no test ({ran_none(case)!r})")
    for case in not_run:
        print(f"  {case.get('name')}: {reason(case)}")
    return len(not_run), len(empty)


def tests(count):
    return f"{count} test" + ("" if count == 1 else "s")


def build_not_started(build, why):
    print(f"{build} build: did not run: {why}")
    return 1, 0


USAGE = "usage: test-summary.py [--not-run=BUILD=REASON...] BUILD=JUNIT_FILE..."


def misused(arguments):
    """What is wrong with the arguments, or None."""
    if not arguments:
        return "no builds"
    for argument in arguments:
        if argument.startswith("--not-run"):
            if not argument.startswith("--not-run=") or "=" not in argument[len("--not-run="):]:
                return f"not --not-run=BUILD=REASON: {argument}"
        elif argument.startswith("--"):
            return f"unknown option {argument.split('=', 1)[0]} (ZENTRAK_ALLOW_SKIPS=1 accepts skips)"
        elif "=" not in argument:
            return f"not BUILD=JUNIT_FILE: {argument}"
    return None


def main(arguments):
    wrong = misused(arguments)
    if wrong:
        print(f"test-summary.py: {wrong}; {USAGE}")
        return 2
    counts = [build_not_started(*argument[len("--not-run="):].split("=", 1))
               if argument.startswith("--not-run=") else summarise(*argument.split("=", 1))
               for argument in arguments]
    if None in counts:
        print("FAILED: a build has no test results")
        return 1
    not_run, empty = (sum(column) for column in zip(*counts))
    if empty:
        print(f"FAILED: {tests(empty)} passed without running a test (above): a variable or an option "
              "of its runner picked none")
    if not_run and os.environ.get("ZENTRAK_ALLOW_SKIPS") == "1":
        print(f"{tests(not_run)} did not run; accepted, as ZENTRAK_ALLOW_SKIPS=1 asks")
    elif not_run:
        print(f"FAILED: {tests(not_run)} did not run (above, with their reasons). Everything they need is "
              "installed by this command, so something is broken; ZENTRAK_ALLOW_SKIPS=1 accepts skips "
              "on a machine without root or a display")
        return 1
    return 1 if empty else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
