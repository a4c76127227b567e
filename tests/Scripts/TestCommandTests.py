"""What scripts/run-tests.sh does with each build's tests (scripts/test-command.sh), tried on a small
tree of stand-ins (stand-ins/CMakeLists.txt): the kinds of test a build must have, how many tests run
at once, and the same tests whatever the environment says.

Each case is a CTest test of its own (Scripts.test-command.CASE), its files in its folder (--out)."""

import os
import signal
import subprocess
import sys
import time

from harness import Failed

HERE = os.path.dirname(os.path.abspath(__file__))

SCRIPTS = os.path.join(HERE, "..", "..", "scripts")
STAND_INS = os.path.join(HERE, "stand-ins")


def stand_in_tree(work_dir, name, kinds, stay=0, googletest=False):
    """A configured (and, with googletest, built) tree of stand-ins, one labelled with each of kinds;
    its build folder and the folder in which its stand-ins note themselves."""
    build, running = os.path.join(work_dir, name), os.path.join(work_dir, name + "-running")
    os.makedirs(os.path.join(running, "here"))
    subprocess.run(["cmake", "-S", STAND_INS, "-B", build, f"-DKINDS={';'.join(kinds)}", f"-DSTAY={stay}",
                    f"-DRUNNING={running}", f"-DGOOGLETEST={'ON' if googletest else 'OFF'}"],
                   check=True, capture_output=True, timeout=120)
    if googletest:
        subprocess.run(["cmake", "--build", build], check=True, capture_output=True, timeout=300)
    return build, running


def call_test_command(function, *arguments, env=None, path_first=None):
    """A function of scripts/test-command.sh, called as run-tests.sh calls it, in the environment it
    leaves: its exit status and output."""
    environment = dict(env if env is not None else os.environ)
    if path_first:
        environment["PATH"] = path_first + os.pathsep + environment["PATH"]
    result = subprocess.run(["bash", "-c", 'set -euo pipefail; source "$0/test-command.sh"; zentrak_clear_test_environment; "$@"', SCRIPTS,
                             function, *arguments], env=environment, text=True,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    return result.returncode, result.stdout


ALL_PLAIN = ["unit", "usb", "view", "end-to-end", "package", "windows", "docs"]


#==============================================================================
# A build lacking a kind of test it must have is named with the kinds it lacks; a label that only
# begins or ends like a kind is not that kind.
def test_kinds_a_build_must_have(out_dir):
    for number, (build, kinds, status, said) in enumerate([
            ("plain", ALL_PLAIN, 0, ""),
            ("plain", ["unit", "usb", "view", "end-to-end", "package"], 1,
             "error: the plain build has no tests labelled windows docs (Total Tests: 5): see its CMakeCache.txt\n"),
            ("address", ["unit", "usb", "view", "end-to-end"], 0, ""),
            ("thread", ["units", "usb", "a-view", "end-to-end"], 1,
             "error: the thread build has no tests labelled unit view (Total Tests: 4): see its CMakeCache.txt\n"),
            ("fuzz", ["fuzz"], 0, ""),
            ("fuzz", ["unit"], 1, "error: the fuzz build has no tests labelled fuzz (Total Tests: 1): see its CMakeCache.txt\n"),
            ("address", [], 1,
             "error: the address build has no tests labelled unit usb view end-to-end (Total Tests: 0): see its CMakeCache.txt\n")]):
        tree, _ = stand_in_tree(out_dir, f"tree-{number}", kinds)
        assert call_test_command("zentrak_check_test_kinds", build, tree) == (status, said), \
            f"the {build} build's check with tests labelled {kinds}"


# As many tests at once as the machine has cores, at least two: four stand-ins that stay a second
# each, with nproc's stand-in saying how many cores there are.
def test_as_many_at_once_as_cores(out_dir):
    kinds = ["fuzz", "two", "three", "four"]
    for cores, at_once in [(1, 2), (2, 2), (3, 3)]:
        tree, running = stand_in_tree(out_dir, f"cores-{cores}", kinds, stay=1.5)
        nproc = os.path.join(out_dir, f"nproc-{cores}")
        os.makedirs(nproc)
        with open(os.path.join(nproc, "nproc"), "w") as file:
            file.write(f"#!/bin/sh\necho {cores}\n")
        os.chmod(os.path.join(nproc, "nproc"), 0o755)
        status, said = call_test_command("zentrak_run_build_tests", "fuzz", tree, path_first=nproc)
        assert status == 0, f"the stand-ins' run on {cores} cores: exit status (output: {said})"
        seen = []
        for kind in kinds:
            with open(os.path.join(running, f"{kind}.seen")) as file:
                seen.append(int(file.read()))
        assert max(seen) == at_once, f"the most stand-ins seen at once on {cores} cores"


# What GoogleTest, CTest and the sanitizers take from the environment cuts nothing: with each, the
# GoogleTest binary's case runs and its disabled one does not, as in an environment without them.
CUTTING_VARIABLES = [
    {"GTEST_FILTER": "NoSuchTest"},
    {"GTEST_TOTAL_SHARDS": "2", "GTEST_SHARD_INDEX": "1"},
    {"GTEST_ALSO_RUN_DISABLED_TESTS": "1"},
    {"GTEST_REPEAT": "0"},
    {"TESTBRIDGE_TEST_ONLY": "NoSuchTest"},
    {"CTEST_PARALLEL_LEVEL": "1", "CTEST_OUTPUT_ON_FAILURE": "0", "CMAKE_CONFIG_TYPE": "NoSuchConfiguration"},
]


def test_same_tests_whatever_the_environment_says(out_dir):
    tree, _ = stand_in_tree(out_dir, "googletest", ["fuzz"], googletest=True)
    results = os.path.join(tree, "ctest-results.xml")
    summary = [sys.executable, os.path.join(SCRIPTS, "test-summary.py"), f"stand-ins={results}"]
    expected = ["stand-ins build: 3 passed, 0 failed, 0 did not run, 1 disabled in their source"]
    for variables in CUTTING_VARIABLES:
        status, said = call_test_command("zentrak_run_build_tests", "fuzz", tree, env=dict(os.environ, **variables))
        if status != 0:
            raise Failed(f"with {variables}, the stand-ins' run failed:\n{said}")
        counted = subprocess.run(summary, capture_output=True, text=True, timeout=60)
        assert (counted.returncode, counted.stdout.splitlines()) == (0, expected), f"the summary with {variables}"



#==============================================================================
# A TERM, HUP or INT sent to the test command alone (timeout's, a CI step's, a closed terminal's)
# ends the tests it started with it, at once: none goes on without it, holding the checkout's lock.
def test_a_signal_ends_the_tests_with_the_command(out_dir):
    for sent, status in ((signal.SIGTERM, 143), (signal.SIGHUP, 129), (signal.SIGINT, 130)):
        tree, running = stand_in_tree(out_dir, f"signalled-{sent.name}", ["unit", "usb"], stay=60)
        command = subprocess.Popen(["bash", "-c", 'set -euo pipefail; source "$0/test-command.sh"; zentrak_stop_on_signals; '
                                    'zentrak_run_build_tests address "$1"', SCRIPTS, tree],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        here = os.path.join(running, "here")
        deadline = time.monotonic() + 60
        while len(os.listdir(here)) < 2:
            assert time.monotonic() < deadline, f"the stand-ins did not start under the test command ({sent.name})"
            time.sleep(0.05)
        started = time.monotonic()
        command.send_signal(sent)
        assert command.wait(timeout=20) == status, f"the test command's exit status after {sent.name}"
        def still_running():   # sent TERM, a stand-in takes a moment to go
            return subprocess.run(["pgrep", "-f", running], capture_output=True, text=True).stdout.split()
        while still_running() and time.monotonic() < started + 10:
            time.sleep(0.05)
        waited = time.monotonic() - started
        assert still_running() == [], f"what the test command started, still running {waited:.1f} s after {sent.name}"
        print(f"measured: after {sent.name} the test command ended in {waited:.2f} s, and its tests with it")
