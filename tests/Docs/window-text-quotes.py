"""What the pages quote of the window is what the window shows: a text changed in the program
(Source/WindowTexts.h) leaves its old quotes on the pages, and this check names each of them.

A page quotes a window text in double quotes, straight or curly (“…”), byte for byte, its blanks
included; a quote may be wrapped across lines. A quote that is none of the window's texts but reads nearly as one (most of
its words, in their order, are one text's words) is a stale quote; one that is a text but for a blank lost or added (even at the end, or
inside a word) is a misquote of it: for each the
check names the page, the line and the text it is nearest to. Other quotes (log lines, exit texts,
names) are left alone, and so is a quote whose words are all new: the check finds the quotes a
reworded text leaves behind, not those of a text replaced by wholly other words.

The pages: the README, the Markdown pages in docs/ and its sub-folders (the troubleshooting page among them, of which the installer's
texts are made), the manual page, the AppStream text and the installer's script.

Cases (pytest's): pages_quote_the_window_texts checks the pages (--firmware-version, the release's); the
window_text_quotes_check_finds_what_is_wrong, the check itself, on pages made to be wrong (built
from the window's texts, so that a text is changed in the header alone)."""

import difflib
import glob
import os
import re
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
from harness import Failed
from window_texts import TEXTS

PAGES = ["README.md", "docs/**/*.md", "packaging/manual-page.1.in", "packaging/app.metainfo.xml.in",
         "packaging/windows/installer.nsi.in"]
# A paragraph ends at a blank line (Markdown) or at a troff paragraph macro: a quote never spans one,
# so that a stray quote mark pairs wrongly only within its paragraph.
PARAGRAPH_END = re.compile(r"\n[ \t]*\n|\n\.(?:PP|SH|SS|TP)\b[^\n]*\n")
QUOTE = re.compile(r'["“]([^"“”]*)["”]')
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


def without_blanks(text):
    return "".join(text.split())


def nearest_text(quote, texts):
    """The window text the quote reads nearly as, or None: first the one it is but for its blanks."""
    for text in sorted(texts):
        if without_blanks(text) == without_blanks(quote):
            return text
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


def pages_stale_quotes(root, texts):
    """stale_quotes over every page of the tree at root."""
    problems, quoted = [], 0
    for pattern in PAGES:
        for path in sorted(glob.glob(os.path.join(root, pattern), recursive=True)):
            with open(path, encoding="utf-8") as file:
                page_problems, page_quoted = stale_quotes(os.path.relpath(path, root), file.read(), texts)
            problems += page_problems
            quoted += page_quoted
    return problems, quoted


def test_pages_quote_the_window_texts(paths):
    problems, quoted = pages_stale_quotes(ROOT, window_texts(paths.firmware_version))
    if problems:
        raise Failed("\n".join(problems))
    if quoted == 0:
        raise Failed("the pages quote no window text: the check reads no page")
    print(f"{quoted} quotes of the window's texts on the pages, each a text the window shows")


#==============================================================================
VERSION = "2.0.2"
T = dict(TEXTS, heading=TEXTS["headingBeforeVersion"] + VERSION, lookingTrimmed=TEXTS["lookingForZentrak"].rstrip())
DETECTED = T["zentrakDetected"]
# A rewording of a text: its last word gone (a stale quote of the text, after the text gained it).
T["detectedReworded"] = DETECTED.rsplit(" ", 1)[0]
# The same text wrapped at its last blank, with a blank lost inside (before its last word), and with
# one added inside its first word.
T["detectedWrapped"] = "\n   ".join(DETECTED.rsplit(" ", 1))
T["detectedBlankLost"] = "".join(DETECTED.rsplit(" ", 1))
T["detectedBlankAdded"] = DETECTED[:3] + " " + DETECTED[3:]
T["lookingBlankLost"] = "".join(T["lookingTrimmed"].rsplit(" ", 1))
T["erasingBlankLost"] = without_blanks(T["erasing"])


def nearest(page_line, quote, text):
    return f'page.md:{page_line}: "{quote}" is not a text the window shows (the nearest is "{text}")'


# Pages made to be wrong, each in one way, and what the check must say about them (nothing when they
# are right).
CHECKER_PAGES = [(page.format(**T), [problem.format(**T) for problem in problems]) for page, problems in [
    ('It says "{lookingForZentrak}", then "{zentrakDetected}".\n', []),
    ('A wrapped quote: "{detectedWrapped}" and the box\'s "Press OK to exit".\n', []),
    ('The heading: "{heading}".\n', []),
    ('Curly quotes: “{zentrakDetected}”, “{updateComplete}”.\n', []),
    ('Other quotes: "INFO : erasing", "Guru meditation 0x300.", "STM32 BOOTLOADER", "programming".\n', []),
    ('The window says "{detectedReworded}".\n', [nearest(1, "{detectedReworded}", "{zentrakDetected}")]),
    ('The window says “{detectedReworded}”.\n', [nearest(1, "{detectedReworded}", "{zentrakDetected}")]),
    ('line one\nkeeps "{lookingTrimmed}" without its last blank.\n',
     [nearest(2, "{lookingTrimmed}", "{lookingForZentrak}")]),
    ('Blanks lost: "{detectedBlankLost}", "{lookingBlankLost}", "{erasingBlankLost}".\n',
     [nearest(1, "{detectedBlankLost}", "{zentrakDetected}"), nearest(1, "{lookingBlankLost}", "{lookingForZentrak}"),
      nearest(1, "{erasingBlankLost}", "{erasing}")]),
    ('A blank added: “{detectedBlankAdded}”.\n', [nearest(1, "{detectedBlankAdded}", "{zentrakDetected}")]),
    ('The heading of another release: "{headingBeforeVersion}1.9".\n',
     [nearest(1, "{headingBeforeVersion}1.9", "{heading}")]),
    ('A stray " mark.\n\nThen "{tidyingUp}" and "{erasing} now".\n', [nearest(3, "{erasing} now", "{erasing}")]),
    ('.TH X 1\nan odd " mark\n.PP\n"{updateFailed}" and "{updateFailed} at last".\n',
     [nearest(4, "{updateFailed} at last", "{updateFailed}")]),
]]


def test_window_text_quotes_check_finds_what_is_wrong():
    """The check on pages made to be wrong, each in one way: it names exactly what is wrong."""
    texts = window_texts(VERSION)
    for page_text, expected in CHECKER_PAGES:
        assert stale_quotes("page.md", page_text, texts)[0] == expected, f"what the check says about {page_text!r}"


def test_window_text_quotes_check_reads_docs_sub_folders():
    """A page in a sub-folder of docs/ is read as the pages beside it."""
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "docs", "notes"))
        with open(os.path.join(root, "docs", "notes", "deeper.md"), "w", encoding="utf-8") as page:
            page.write(f'Then "{T["detectedReworded"]}".\n')
        problems, _ = pages_stale_quotes(root, window_texts(VERSION))
    assert problems == [f'docs/notes/deeper.md:1: "{T["detectedReworded"]}" is not a text the window shows'
                        f' (the nearest is "{DETECTED}")'], problems
