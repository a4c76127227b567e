"""Every path that a command in the README or in a page of docs/ names exists in the checkout: a
newcomer copies the commands as they are, and a missing file or folder stops them (libFuzzer, for
one, ends at a corpus folder that does not exist). The README links to those pages for what it
leaves out, and their commands are copied the same way.

The commands are the pages' shell blocks (```sh), written from the checkout's root. In each, every word (and the value of a
NAME=value word, down to its last "=") that has a "/" in it is a path, except options (-...),
variables ($...), addresses (...://...), absolute paths (the system's, not the checkout's) and
what lies below build/ (what the commands make).

Cases (pytest's): readme_command_paths_exist_readme checks README.md and docs/*.md; ..._checker, the check
itself, on blocks made to be wrong."""

import glob
import os
import re
import shlex

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
from harness import Failed

BLOCK = re.compile(r"^\s*```sh\n(.*?)^\s*```", re.MULTILINE | re.DOTALL)


def command_words(markdown):
    """(line number, word) for each word of the README's shell blocks, comments and line
    continuations left out."""
    for block in BLOCK.finditer(markdown):
        first = markdown.count("\n", 0, block.start(1)) + 1
        for offset, line in enumerate(block.group(1).splitlines()):
            for word in shlex.split(line.replace("\\", " "), comments=True):
                yield first + offset, word


def named_path(word):
    """The checkout path the word names, or None."""
    path = word.rsplit("=", 1)[-1] if re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", word) else word
    if "/" not in path or path.startswith(("-", "$", "/", "~")) or "://" in path:
        return None
    path = os.path.normpath(path)
    return None if path == "build" or path.startswith("build" + os.sep) else path


def missing_paths(page, markdown, root):
    """One line for each path a command of the page names that does not exist below root."""
    return [f"{page}:{number}: {path} does not exist" for number, word in command_words(markdown)
            if (path := named_path(word)) and not os.path.exists(os.path.join(root, path))]


def test_readme_command_paths_exist_readme():
    pages = ["README.md"] + sorted(os.path.relpath(page, ROOT) for page in glob.glob(os.path.join(ROOT, "docs", "*.md")))
    problems, counts = [], []
    for page in pages:
        with open(os.path.join(ROOT, page), encoding="utf-8") as file:
            markdown = file.read()
        paths = {path for _, word in command_words(markdown) if (path := named_path(word))}
        if page == "README.md" and not paths:
            raise Failed("README.md's commands name no path: the check reads no command")
        problems += missing_paths(page, markdown, ROOT)
        if paths:
            counts.append(f"{len(paths)} in {page}")
    if problems:
        raise Failed("\n".join(problems))
    print(f"paths named in the pages' commands, each in the checkout: {', '.join(counts)}")


#==============================================================================
# Blocks, and what the check must say about them (nothing when they are right).
BLOCKS = [
    ("```sh\nscripts/run-tests.sh   # see fuzz/nothing-here\nbuild/plain/x fuzz/corpus/status\n```\n", []),
    ("text\n```sh\nrun \\\n    fuzz/corpus/status fuzz/regressions/status\n```\n",
     ["README.md:4: fuzz/regressions/status does not exist"]),
    ("```sh\nLSAN_OPTIONS=suppressions=fuzz/lsan-suppression.txt cp udev/x.rules /etc/udev/rules.d/\n```\n",
     ["README.md:2: fuzz/lsan-suppression.txt does not exist", "README.md:2: udev/x.rules does not exist"]),
    ("```\nnot/a/command\n```\n", []),
]


def test_readme_command_paths_exist_checker():
    """The check on blocks made to be wrong, each in one way: it names exactly what is wrong."""
    for markdown, expected in BLOCKS:
        assert missing_paths("README.md", markdown, ROOT) == expected, f"what the check says about {markdown!r}"

