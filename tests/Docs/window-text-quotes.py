"""What the pages quote of the window is what the window shows: a text changed in the program
(Source/WindowTexts.h) leaves its old quotes on the pages, and this check names each of them.

A page quotes a window text in double quotes, byte for byte, its blanks included; a quote may be
wrapped across lines. A quote that is none of the window's texts but reads nearly as one (most of
its words, in their order, are one text's words) is a stale quote, or one that lost a blank: the
check names the page, the line and the text it is nearest to. Other quotes (log lines, exit texts,
names) are left alone, and so is a quote whose words are all new: the check finds the quotes a
reworded text leaves behind, not those of a text replaced by wholly other words.

The pages: the README, docs/*.md (the troubleshooting page among them, of which the installer's
texts are made), the manual page, the AppStream text and the installer's script.

Cases (pytest's): pages_quote_the_window_texts checks the pages (--firmware-version, the release's); the
window_text_quotes_check_finds_what_is_wrong, the check itself, on pages made to be wrong."""

import difflib
import glob
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
from harness import Failed
from window_texts import TEXTS

PAGES = ["README.md", "docs/*.md", "packaging/manual-page.1.in", "packaging/app.metainfo.xml.in",
         "packaging/windows/installer.nsi.in"]
# A paragraph ends at a blank line (Markdown) or at a troff paragraph macro: a quote never spans one,
# so that a stray quote mark pairs wrongly only within its paragraph.
PARAGRAPH_END = re.compile(r"\n[ \t]*\n|\n\.(?:PP|SH|SS|TP)\b[^\n]*\n")
QUOTE = re.compile(r'"([^"]*)"')
# The share of a quote's words that, in their order, are a window text's words, from which the quote
# is read as that text: a reworded text keeps most of its words ("Zentrak found - click Update to
# start" of "Zentrak detected - click Update to start..." keeps five of seven), while the other
# quotes of the pages share at most a word or two with any window text.
NEARLY = 0.6


def shown_form(text):
    """A text as a page quotes it: the line breaks and tabs that set it apart in the window (the final
    box's "Press OK to exit" below the exit text) left out, and every run of blanks one blank."""
    return re.sub(r"\s+", " ", text.strip("\n\t"))


def window_texts(firmware_version):
    """Every text the window shows, as a page quotes it; the heading ends with the firmware's version."""
    texts = dict(TEXTS, headingBeforeVersion=TEXTS["headingBeforeVersion"] + firmware_version)
    return {shown_form(text) for text in texts.values()}


def quotes(page_text):
    """(line number, quote) for each double-quoted text of a page, its line breaks as blanks."""
    start = 0
    for end in [found.start() for found in PARAGRAPH_END.finditer(page_text)] + [len(page_text)]:
        for quote in QUOTE.finditer(page_text, start, end):
            yield page_text.count("\n", 0, quote.start()) + 1, re.sub(r"\s+", " ", quote.group(1))
        start = end


def words(text):
    return text.lower().split()


def nearest_text(quote, texts):
    """The window text the quote reads nearly as, or None."""
    quoted = words(quote)
    if len(quoted) < 2:
        return None
    ratio, text = max((difflib.SequenceMatcher(None, quoted, words(text)).ratio(), text) for text in texts)
    return text if ratio >= NEARLY else None


def stale_quotes(page, page_text, texts):
    """One line for each quote of the page that reads nearly as a window text but is none, and the
    number of quotes that are one."""
    problems, quoted = [], 0
    for number, quote in quotes(page_text):
        if quote in texts:
            quoted += 1
        elif (text := nearest_text(quote, texts)) is not None:
            problems.append(f'{page}:{number}: "{quote}" is not a text the window shows (the nearest is "{text}")')
    return problems, quoted


def test_pages_quote_the_window_texts(paths):
    texts = window_texts(paths.firmware_version)
    problems, quoted = [], 0
    for pattern in PAGES:
        for path in sorted(glob.glob(os.path.join(ROOT, pattern))):
            with open(path, encoding="utf-8") as file:
                page_problems, page_quoted = stale_quotes(os.path.relpath(path, ROOT), file.read(), texts)
            problems += page_problems
            quoted += page_quoted
    if problems:
        raise Failed("\n".join(problems))
    if quoted == 0:
        raise Failed("the pages quote no window text: the check reads no page")
    print(f"{quoted} quotes of the window's texts on the pages, each a text the window shows")


#==============================================================================
VERSION = "2.0.2"
# Pages made to be wrong, each in one way, and what the check must say about them (nothing when they
# are right).
CHECKER_PAGES = [
    ('It says "Looking for Zentrak ... ", then "Zentrak detected - click Update to start...".\n', []),
    ('A wrapped quote: "Zentrak detected - click\n   Update to start..." and the box\'s "Press OK to exit".\n', []),
    ('The heading: "This will update the Zentrak firmware to version 2.0.2".\n', []),
    ('Other quotes: "INFO : erasing", "Guru meditation 0x300.", "STM32 BOOTLOADER", "programming".\n', []),
    ('The window says "Zentrak found - click Update to start".\n',
     ['page.md:1: "Zentrak found - click Update to start" is not a text the window shows'
      ' (the nearest is "Zentrak detected - click Update to start...")']),
    ('line one\nkeeps "Looking for\nZentrak ..." without its last blank.\n',
     ['page.md:2: "Looking for Zentrak ..." is not a text the window shows (the nearest is "Looking for Zentrak ... ")']),
    ('The heading of another release: "This will update the Zentrak firmware to version 1.9".\n',
     ['page.md:1: "This will update the Zentrak firmware to version 1.9" is not a text the window shows'
      ' (the nearest is "This will update the Zentrak firmware to version 2.0.2")']),
    ('A stray " mark.\n\nThen "Tidying up ..." and "Erasing ... now".\n',
     ['page.md:3: "Erasing ... now" is not a text the window shows (the nearest is "Erasing ...")']),
    ('.TH X 1\nan odd " mark\n.PP\n"Update Failed" and "Update Failed at last".\n',
     ['page.md:4: "Update Failed at last" is not a text the window shows (the nearest is "Update Failed")']),
]


def test_window_text_quotes_check_finds_what_is_wrong():
    """The check on pages made to be wrong, each in one way: it names exactly what is wrong."""
    texts = window_texts(VERSION)
    for page_text, expected in CHECKER_PAGES:
        assert stale_quotes("page.md", page_text, texts)[0] == expected, f"what the check says about {page_text!r}"

