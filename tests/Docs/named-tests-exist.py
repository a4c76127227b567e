"""Every test a page names must be a test of the build: names move, and the page must follow.

A page names a test as a link whose text is the test's CTest name in backticks and whose target is
the file under tests/ that holds it, e.g. [`EndToEnd.complete-update`](../tests/EndToEnd/cases.py).
Each such name must be in the build's test list (`ctest --show-only=json-v1`, which lists the
tests GoogleTest discovers as well; CMake 3.25 adds "  # GetParam() = ..." to the names of cases
that name themselves, and a page may leave that out) and each target must exist. A test name written any other way
would escape this check, so a backticked name of one of the build's test groups outside such a link
fails too, and so does a page that names no test at all.

Cases (pytest's; --ctest and --build-dir name the build, --page the page):
  field_testing_names_existing_tests: checks the page against the build's tests;
  test_names_readable: every test of the build has a name a filter can use (no parameter's bytes or index);
  named_tests_check_finds_what_is_wrong: both checks themselves, on pages and names made to be wrong."""

import json
import os
import re
import shutil
import subprocess
import tempfile

from harness import Failed

TEST_LINK = re.compile(r"\[`([^`]+)`\]\((\.\./tests/[^)\s]+)\)")
BACKTICKED = re.compile(r"`([^`]+)`")
PARAMETER_NOTE = "  # GetParam() = "


def registered_tests(ctest, build_dir):
    """The names of every test of the build, as CTest lists them. Listed from a folder of its own
    that takes in the build's tests: CTest empties the Testing/Temporary/LastTest.log of the folder
    it lists in, and the build's is the log of the run this check is part of."""
    with tempfile.TemporaryDirectory() as lister:
        with open(os.path.join(lister, "CTestTestfile.cmake"), "w") as file:
            file.write(f'subdirs("{os.path.abspath(build_dir)}")\n')
        result = subprocess.run([ctest, "--show-only=json-v1"], cwd=lister, capture_output=True, text=True)
    if result.returncode != 0:
        raise Failed(f"ctest could not list the tests of {build_dir}:\n{result.stderr}")
    names = {test["name"] for test in json.loads(result.stdout)["tests"]}
    if not names:
        raise Failed(f"ctest lists no test in {build_dir}")
    return names


def problems_in(page, lines, link_base, listed):
    """What is wrong with the tests the page's lines name, one line each, and how many distinct
    tests they name. listed: the names CTest lists; link targets are taken from link_base, the
    page's own folder."""
    tests = listed | {name.split(PARAMETER_NOTE, 1)[0] for name in listed}
    groups = {name.split(".", 1)[0] for name in tests if "." in name}
    problems, named = [], set()
    for number, line in enumerate(lines, 1):
        for name, target in TEST_LINK.findall(line):
            named.add(name)
            if name not in tests:
                problems.append(f"{page}:{number}: `{name}` is not a test of this build")
            if not os.path.exists(os.path.join(link_base, target)):
                problems.append(f"{page}:{number}: `{name}` links to {target}, which does not exist")
        for text in BACKTICKED.findall(TEST_LINK.sub("", line)):
            if "." in text and text.split(".", 1)[0] in groups:
                problems.append(f"{page}:{number}: `{text}` looks like a test name but is not a link to its file under tests/")
    if not named:
        problems.append(f"{page} names no test (a test is named as [`Group.name`](../tests/file))")
    return problems, len(named)


def test_field_testing_names_existing_tests(paths):
    tests = registered_tests(paths.ctest, paths.build_dir)
    with open(paths.page) as file:
        lines = file.read().splitlines()
    problems, count = problems_in(paths.page, lines, os.path.dirname(os.path.abspath(paths.page)), tests)
    if problems:
        raise Failed("\n".join(problems))
    print(f"{count} tests named in {paths.page}, each one of the {len(tests)} tests of this build")


# A parameterised case named by its index or by its parameter's printed bytes (a struct without a
# printer, a pointer to a text) is named differently in each build, and no filter can pick it.
UNREADABLE_NAME = re.compile(r"  # GetParam\(\) = |byte.object|pointing.to|/[0-9]+$")


def unreadable_names(listed):
    return sorted(name for name in listed if UNREADABLE_NAME.search(name))


def test_test_names_readable(paths):
    tests = registered_tests(paths.ctest, paths.build_dir)
    unreadable = unreadable_names(tests)
    if unreadable:
        raise Failed(f"{len(unreadable)} of the {len(tests)} tests have no readable name (give their"
                     " INSTANTIATE_TEST_SUITE_P a name argument, tests/common/TestCaseName.h):\n  "
                     + "\n  ".join(unreadable[:20]))
    print(f"each of the {len(tests)} tests of this build has a readable name")


#==============================================================================
HERE = os.path.dirname(os.path.abspath(__file__))
KNOWN = {"EndToEnd.complete-update", "UpdaterUsb.Profiles/ImageLayouts.Writes/f4 with 0 bytes",
         "UpdaterUsb.Kinds/FaultSweep.AtEachSort/unplug  # GetParam() = unplug"}
GOOD = "Twins: [`EndToEnd.complete-update`](../tests/EndToEnd/cases.py)."

# A page's lines, and what the check must say about them (nothing when they are right).
PAGES = [
    ([GOOD, "[`UpdaterUsb.Profiles/ImageLayouts.Writes/f4 with 0 bytes`](../tests/Updater/UpdateFlowTests.cpp)",
      "[`UpdaterUsb.Kinds/FaultSweep.AtEachSort/unplug`](../tests/Updater/FaultSweepTests.cpp)"], []),
    ([GOOD, "[`UpdaterUsb.Kinds/FaultSweep.AtEachSort/stall`](../tests/Updater/FaultSweepTests.cpp)"],
     ["page.md:2: `UpdaterUsb.Kinds/FaultSweep.AtEachSort/stall` is not a test of this build"]),
    ([GOOD, "Also [`EndToEnd.complete-updates`](../tests/EndToEnd/cases.py)."],
     ["page.md:2: `EndToEnd.complete-updates` is not a test of this build"]),
    ([GOOD, "[`EndToEnd.complete-update`](../tests/EndToEnd/case.py)"],
     ["page.md:2: `EndToEnd.complete-update` links to ../tests/EndToEnd/case.py, which does not exist"]),
    ([GOOD, "Then `EndToEnd.complete-update` again, and `README.md` (no test)."],
     ["page.md:2: `EndToEnd.complete-update` looks like a test name but is not a link to its file under tests/"]),
    (["Only `README.md` and [a link](../tests/EndToEnd/cases.py)."],
     ["page.md names no test (a test is named as [`Group.name`](../tests/file))"]),
]


def test_named_tests_check_finds_what_is_wrong():
    """The check on pages made to be wrong, each in one way: it names exactly what is wrong."""
    link_base = os.path.join(HERE, "..", "..", "docs")
    for lines, expected in PAGES:
        assert problems_in("page.md", lines, link_base, KNOWN)[0] == expected, f"what the check says about {lines}"
    unreadable = ["SimModel.Written/BadFault.IsRefused/7", "SimModel.Rom/Table.Ends/set  # GetParam() = 56-byte object <D0-09>",
                  "SimModel.Written/BadFault.IsRefused/8-byte object <4E-47 15-4B>",
                  'UpdaterUsb.F107/FaultSweep.AtEveryRequest/(0x55f24d44bfb7 pointing to "f107", unplug)']
    readable = ["SimModel.Written/BadFault.IsRefused/unplug_0", "Shell.States/StandardErrorState.Holds/a_full_pipe",
                "EndToEnd.f107-rom", "UpdaterUsb.Profiles/ImageLayouts.Writes/f4_with_65536_bytes"]
    assert unreadable_names(set(unreadable + readable)) == sorted(unreadable), "the names the name check refuses"

    # The build's tests are listed without touching the log of the run in the build's folder.
    with tempfile.TemporaryDirectory() as build:
        with open(os.path.join(build, "CTestTestfile.cmake"), "w") as file:
            file.write('add_test(Group.one "/bin/true")\nsubdirs("part")\n')
        os.makedirs(os.path.join(build, "part"))
        with open(os.path.join(build, "part", "CTestTestfile.cmake"), "w") as file:
            file.write('add_test(Group.two "/bin/true")\n')
        log = os.path.join(build, "Testing", "Temporary", "LastTest.log")
        os.makedirs(os.path.dirname(log))
        with open(log, "w") as file:
            file.write("the output of every test of the run\n")
        assert registered_tests(shutil.which("ctest"), build) == {"Group.one", "Group.two"}, "the tests listed"
        with open(log) as file:
            assert file.read() == "the output of every test of the run\n", "the run's log after the listing"

