"""The texts the window and its final box show, read from the one place the program keeps them,
Source/WindowTexts.h, under the names they have there: WINDOW.zentrakDetected is the program's
WindowTexts::zentrakDetected. Standard library only; a script imports it as it imports harness.py."""

import os
import re
import types

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Source", "WindowTexts.h")
# One text: a name and one string literal on one line, as the header keeps them.
TEXT = re.compile(r'^\s*inline constexpr char (\w+)\[\] = "((?:[^"\\]|\\.)*)";', re.MULTILINE)
ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\"}


def unescaped(literal):
    """The bytes a C++ string literal of the header holds (it uses only these escapes)."""
    return re.sub(r"\\(.)", lambda escape: ESCAPES[escape.group(1)], literal)


def read_texts(source):
    """{name: text} of a header's texts."""
    return {name: unescaped(literal) for name, literal in TEXT.findall(source)}


def load(path=HEADER):
    with open(path, encoding="utf-8") as file:
        texts = read_texts(file.read())
    if not texts:
        raise RuntimeError(f"{path} holds no window text in the form this reader takes")
    return texts


TEXTS = load()
WINDOW = types.SimpleNamespace(**TEXTS)
# Each text as a reading of the screen gives it: its runs of blanks and line breaks one blank, none at
# its ends ("Looking for Zentrak ...").
SHOWN = types.SimpleNamespace(**{name: " ".join(text.split()) for name, text in TEXTS.items()})
