"""What a musician is given tells the truth and is enough.

Cases (pytest's, named in CTest as below):
  troubleshooting-page-installed
              the troubleshooting page as the Debian package installs it (the build's gzipped copy)
              and as the Windows installer installs it (made by packaging/windows/page-to-text.py,
              the Windows build's own command, from the same configured page): each carries the
              support address and the homepage of the release facts, its own system's set-up
              first and nothing of the other's, each fact once, and the waiting window's section;
              the Windows copy has the driver steps (the bootloader's entry looked for before
              every device is listed) with what to know and the warning before them, the undo,
              that the driver stays after an uninstall, and what WinUSB does to ST's own tools
              and the way back, and the installer's driver page says the page's words (pointing to
              the undo in the troubleshooting page, not "below"); the Windows copy
              is plain text that Notepad shows well (a byte order mark, CRLF, short lines, no
              Markdown marks).
  recovery-in-the-same-words
              the README, the page, the AppStream text and the manual page say what an interrupted
              update leaves in the same words, and none promises that the Zentrak comes back in its
              bootloader by itself.
  troubleshooting-page-to-text
              the Markdown-to-text step on a small page, to the byte, and its refusal of what it
              cannot show; the selection of a small page's sections for each system.
  installed_page (run by tests/Package/install-test.sh in the root it installs)
              an HTML copy (the Debian package installs one for browsers, which the desktop entry
              opens) against the Markdown it was made from: a whole page in UTF-8 that a browser
              shows as it is meant, every element closed, titled and headed as the Markdown, and
              saying what every copy must say.
  interrupting-told-by-the-window-texts
              the README, the page and the manual page say from which window text on a close or
              the power gone leaves the Zentrak without firmware ("Erasing ..."), and none says it
              of the moving bar, whose stripes move from the start while the window only looks.

--build-dir, --support and --homepage name the build and the release's facts; --page and --markdown the
HTML copy and its Markdown."""

import gzip
import html.parser
import os
import re
import subprocess
import sys
import tempfile

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
from harness import Failed
from window_texts import WINDOW

CONVERTER = os.path.join(ROOT, "packaging", "windows", "page-to-text.py")
RECOVERY = ("The bootloader cannot be erased by the updater, so an interrupted update does no lasting harm: "
            "switch the Zentrak off, start it in its bootloader mode as the first time, and run the updater again.")
# What each installed copy must say, in words that survive the step to plain text.
MUST_SAY = {
    "the recovery": RECOVERY,
    "the waiting window's section": f'The window stays at "{WINDOW.lookingForZentrak}"',
    "the charge-only cable": "Some USB cables only charge and carry no data.",
    "every 0483:DF11 device": "The updater writes to any device that shows ST's bootloader ID 0483:DF11",
    "what is erased": "the first 36 pages of 2 KB, from address 0x08000000 to 0x08011FFF",
}
# What only one system's copy says, and what that copy must not say of the other's.
MUST_SAY_ON = {
    "Windows": {
        "where Zadig comes from": "https://zadig.akeo.ie/",
        "the bootloader's entry first": "In Zadig's list of devices choose the entry whose USB ID reads 0483 DF11",
        "every device only if needed": "Only if no entry shows that ID",
        "Zadig's menu": "Options › List All Devices",
        "the driver": "choose WinUSB",
        "the button": "Click Install Driver (it reads Replace Driver",
        "the replug": "Unplug the Zentrak and plug it in again, then start the updater.",
        "the warning": "Replacing the driver of any other entry can disable a keyboard, a mouse or an audio interface",
        "the undo": "right-click the device, choose Uninstall device",
        "the driver after an uninstall": "The driver stays when you uninstall the updater.",
        "Device Manager's entry": "under Universal Serial Bus devices",
        "ST's tools under WinUSB": "Once WinUSB is bound, the tools that use ST's own driver (its DFU programs) "
                                   "no longer see the Zentrak",
        "the way back to ST's driver": "To go back: undo the replacement as above, then install ST's driver again",
    },
    "Linux": {
        "lsusb's line": "ID 0483:df11",
        "the udev rule's copy": "sudo cp udev/50-zentrak-dfu.rules /etc/udev/rules.d/",
    },
}
NEVER_SAY_ON = {
    "Windows": ("sudo", "lsusb", "udev", "Linux", "macOS"),
    "Linux": ("Zadig", "WinUSB", "Device Manager", "Windows:", "%LOCALAPPDATA%", "macOS"),
}
# The heading of the section a first run needs, first in each system's copy.
SET_UP = "Setting up the computer once"
# Promises that an interrupted Zentrak comes back in its bootloader by itself.
FALSE_PROMISES = re.compile(r"stays in its bootloader|starts in its bootloader mode again until|"
                            r"starts in its bootloader\.|comes back in its bootloader", re.IGNORECASE)


def words(text):
    """The text as a reader sees it: Markdown, XML and roff marks dropped, one blank between words."""
    text = re.sub(r"^\.\S+ ?", "", text, flags=re.MULTILINE)      # roff requests
    text = re.sub(r"\\f[BIRP]", "", text).replace("\\-", "-")     # roff fonts, hyphens
    text = re.sub(r"<[^>]+>", " ", text)                          # XML tags
    text = text.replace("*", "").replace("`", "")
    return " ".join(text.split())


def expect_says(where, text, phrases):
    missing = [f"{what}: {phrase!r}" for what, phrase in phrases.items() if words(phrase) not in words(text)]
    if missing:
        raise Failed(f"{where} does not say\n  " + "\n  ".join(missing))


def converted(markdown, platform=None, markdown_out=False):
    """The text the Windows build makes of a page (for one system's user), as bytes."""
    with tempfile.TemporaryDirectory() as folder:
        page, text = os.path.join(folder, "page.md"), os.path.join(folder, "page.txt")
        with open(page, "w", encoding="utf-8") as file:
            file.write(markdown)
        options = (["--platform", platform] if platform else []) + (["--markdown"] if markdown_out else [])
        result = subprocess.run([sys.executable, CONVERTER, *options, page, text], capture_output=True, text=True)
        if result.returncode != 0:
            raise Failed(f"page-to-text.py failed:\n{result.stderr}")
        with open(text, "rb") as file:
            return file.read()


class PageReader(html.parser.HTMLParser):
    """What a browser reads of a page: its declaration, encoding, title, headings and text, and the
    elements closed out of order or left open."""
    EMPTY_ELEMENTS = {"meta", "link", "br", "hr", "img", "input"}
    HEADINGS = {"h1", "h2", "h3", "h4"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.declaration, self.charset, self.title = None, None, ""
        self.headings, self.text, self.open, self.misnested = [], [], [], []

    def handle_decl(self, declaration):
        self.declaration = declaration

    def handle_starttag(self, tag, attributes):
        if tag == "meta" and dict(attributes).get("charset"):
            self.charset = dict(attributes)["charset"].lower()
        if tag in self.HEADINGS:
            self.headings.append("")
        if tag not in self.EMPTY_ELEMENTS:
            self.open.append(tag)

    def handle_endtag(self, tag):
        if self.open and self.open[-1] == tag:
            self.open.pop()
        else:
            self.misnested.append(tag)

    def handle_data(self, data):
        if "title" in self.open:
            self.title += data
        elif "body" in self.open:
            self.text.append(data)
        if self.HEADINGS.intersection(self.open):
            self.headings[-1] += data


def markdown_headings(markdown):
    """The headings of a Markdown page, as a reader sees them, outside code blocks."""
    headings, in_code = [], False
    for line in markdown.splitlines():
        if line.startswith("```"):
            in_code = not in_code
        elif not in_code and re.match(r"#{1,4} ", line):
            headings.append(words(line.lstrip("#")))
    return headings


def check_html(page, markdown):
    """Checks an HTML copy of the Markdown page and returns its text."""
    with open(page, "rb") as file:
        reader = PageReader()
        reader.feed(file.read().decode("utf-8"))
        reader.close()
    assert (reader.declaration or "").lower() == "doctype html", f"the declaration of {page}"
    assert reader.charset == "utf-8", f"the encoding {page} names"
    assert (reader.misnested, reader.open) == ([], []), f"elements of {page} closed out of order, and left open"
    headings = [words(heading) for heading in reader.headings]
    assert headings == markdown_headings(markdown), f"the headings of {page}, against the Markdown's"
    assert words(reader.title) == headings[0], f"the title of {page}"
    text = "".join(reader.text)
    marks = re.findall(r"\*\*|`|\]\(|^#+ ", text, re.MULTILINE)
    assert marks == [], f"Markdown marks left in the text of {page}"
    return text


@pytest.mark.in_package_root
def test_installed_page(paths):
    opener = gzip.open if paths.markdown.endswith(".gz") else open
    with opener(paths.markdown, "rt", encoding="utf-8") as file:
        text = check_html(paths.page, file.read())
    expect_says(paths.page, text, MUST_SAY)
    assert re.findall(r"@[A-Z_]+@", text) == [], f"placeholders left in {paths.page}"
    print(f"{paths.page}: a whole UTF-8 page with the Markdown's headings and what every copy must say")


def expect_set_up_first(where, headings):
    """The set-up section is the first after the page's title."""
    assert (headings[1] if len(headings) > 1 else None) == SET_UP, f"the section after the title in {where}"


def expect_zadig_steps(steps):
    """The Zadig steps look for the bootloader's entry before they list every device, and the
    listing of every device checks the ID."""
    looks = [index for index, step in enumerate(steps) if "0483 DF11" in step and "List All Devices" not in step]
    lists_all = [index for index, step in enumerate(steps) if "List All Devices" in step]
    assert len(lists_all) == 1, "steps that list every device"
    if not looks or looks[0] > lists_all[0]:
        raise Failed(f"the steps list every device before they look for 0483 DF11: {steps}")
    if "0483 DF11" not in steps[lists_all[0]] or not words(steps[lists_all[0]]).startswith("Only if"):
        raise Failed(f"the step that lists every device is not conditional or does not check the ID: "
                     f"{steps[lists_all[0]]!r}")


def installer_words(page):
    """The driver page's words, as the Windows build's step takes them from the page."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "words.nsh")
        subprocess.run([sys.executable, CONVERTER, "--installer-words", page, out], check=True)
        with open(out, encoding="utf-8-sig") as file:
            define = file.read()
    found = re.fullmatch(r'!define DRIVER_TEXT "(.*)"\n', define)
    if not found:
        raise Failed(f"the installer's words are not one NSIS define: {define!r}")
    return found.group(1).replace("$\\r$\\n", "\n").replace("$\\\"", '"').replace("$$", "$")


def test_troubleshooting_page_installed(paths):
    docs = os.path.join(paths.build_dir, "packaging", "doc")
    with gzip.open(os.path.join(docs, "troubleshooting.md.gz"), "rt", encoding="utf-8") as file:
        debian = file.read()
    browsers = check_html(os.path.join(docs, "troubleshooting.html"), debian)
    configured = os.path.join(paths.build_dir, "packaging", "generated", "troubleshooting.md")
    with open(configured, encoding="utf-8") as file:
        windows_bytes = converted(file.read(), "Windows")

    assert windows_bytes[:3] == b"\xef\xbb\xbf", "the Windows copy's first bytes (UTF-8's byte order mark)"
    windows = windows_bytes[3:].decode("utf-8")
    assert windows.count("\n") - windows.count("\r\n") == 0, "line ends of the Windows copy that are not CRLF"
    lines = windows.split("\r\n")
    long_lines = [line for line in lines if len(line) > 78 and not line.startswith("    ")]
    assert long_lines == [], "lines of the Windows copy longer than 78 characters (code aside)"
    marks = [line for line in lines if re.search(r"\*\*|`|^\s*\||^#", line)]
    assert marks == [], "lines of the Windows copy with Markdown marks"

    facts = {"the support address": paths.support, "the homepage": paths.homepage}
    debian_headings = re.findall(r"^#+ (.*)$", debian, re.M)
    # The HTML page's headings are the Markdown's (check_html).
    copies = (("Linux", "the Debian package's page", debian, debian_headings),
              ("Linux", "the Debian package's HTML page", browsers, debian_headings),
              ("Windows", "the Windows copy", windows, [lines[index - 1] for index in range(1, len(lines))
                                                        if re.fullmatch(r"=+", lines[index])]))
    for system, where, text, headings in copies:
        expect_says(where, text, {**MUST_SAY, **MUST_SAY_ON[system], **facts})
        left = re.findall(r"@[A-Z_]+@", text)
        assert left == [], f"placeholders left in {where}"
        assert [w for w in NEVER_SAY_ON[system] if w in words(text)] == [], f"what {where} says of other systems"
        assert words(text).lower().count("cannot be erased") == 1, \
            f"times {where} says that the bootloader cannot be erased"
        expect_set_up_first(where, headings)
    set_up = windows[windows.index(SET_UP):].replace("\r\n", "\n")
    steps_at = re.search(r"^  1\. ", set_up, re.M).start()
    steps = re.findall(r"^  \d+\. (.*(?:\n     .*)*)", set_up[steps_at:set_up.index("To undo a replacement.")], re.M)
    expect_zadig_steps([words(step) for step in steps])
    # What a musician must know before the first step: the Zentrak connected in its bootloader mode,
    # Zadig downloaded, and the warning that another device chosen loses its driver.
    before_steps = words(set_up[:steps_at])
    expect_says("the Windows copy before the driver steps", before_steps, {
        "the bootloader mode": "with the Zentrak connected in its bootloader mode",
        "the download": "a small free tool that you download (this needs a connection to the internet)",
        "the warning": "Warning: change the driver of the Zentrak's entry only.",
        "the other device's driver": "Choosing another device in Zadig takes that device's own driver away: an audio interface"})
    driver_page = installer_words(configured)
    # The page's first paragraph and its warning, before the steps; its "below" would point nowhere
    # on the installer's page: there the warning points to the undo in the troubleshooting page.
    pointed = re.findall(r'"([^"]+)" in the troubleshooting page', driver_page)
    assert pointed == ["To undo a replacement"], "what the installer's warning points to in the troubleshooting page"
    if pointed[0] + "." not in set_up:
        raise Failed(f"the Windows copy has no paragraph {pointed[0]!r} that the installer's warning points to")
    assert re.findall(r"\b(?:below|above)\b", driver_page) == [], \
        "the installer's driver page's words that point up or down the page"
    as_on_page = driver_page.replace('" in the troubleshooting page', '" below')
    if not as_on_page.endswith(".") or words(as_on_page)[:-1] not in before_steps:
        raise Failed(f"the installer's driver page says what the page does not say before the steps: {driver_page!r}")
    print("each copy carries its own system's set-up first and nothing of the other's, the recovery once, the "
          f"waiting window, the support address ({paths.support}) and the homepage; the Windows copy the driver "
          "steps in their order, the warning, the undo, and the words of the installer's driver page")


def test_recovery_in_the_same_words():
    sources = ["README.md", "docs/troubleshooting.md", "packaging/app.metainfo.xml.in", "packaging/manual-page.1.in"]
    for source in sources:
        with open(os.path.join(ROOT, source), encoding="utf-8") as file:
            text = file.read()
        expect_says(source, text, {"the recovery": RECOVERY})
        promises = FALSE_PROMISES.findall(words(text))
        assert promises == [], \
            f"promises in {source} that an interrupted Zentrak comes back in its bootloader by itself"
    print("the recovery, in the same words, in " + ", ".join(sources))


# Where the texts tell a musician when not to interrupt an update.
WHERE_INTERRUPTING_IS_TOLD = ["README.md", "docs/troubleshooting.md", "packaging/manual-page.1.in"]
# The first text of the window from which an interrupted update leaves the firmware incomplete.
FIRST_HARMFUL_TEXT = f'"{WINDOW.erasing}"'
DO_NOT_INTERRUPT = re.compile(r"\b(?:do not|don't|never) close the window\b", re.IGNORECASE)
# The bar's stripes move from the start, while the window only looks for a Zentrak.
THE_MOVING_BAR = re.compile(r"\bwhile (?:the bar|it) (?:still )?(?:moves|is moving)\b", re.IGNORECASE)


def test_interrupting_told_by_the_window_texts():
    for source in WHERE_INTERRUPTING_IS_TOLD:
        with open(os.path.join(ROOT, source), encoding="utf-8") as file:
            paragraphs = [words(paragraph) for paragraph in re.split(r"\n\s*\n|\n\.PP\n", file.read())]
        telling = [paragraph for paragraph in paragraphs if DO_NOT_INTERRUPT.search(paragraph)]
        if not telling:
            raise Failed(f"{source} no longer says when not to close the window")
        unnamed = [paragraph for paragraph in telling if FIRST_HARMFUL_TEXT not in paragraph]
        assert unnamed == [], \
            f"paragraphs of {source} that say not to close the window without naming {FIRST_HARMFUL_TEXT}"
        moving = [found.group(0) for paragraph in paragraphs for found in THE_MOVING_BAR.finditer(paragraph)]
        assert moving == [], f"what {source} says of the moving bar"
    print(f"{', '.join(WHERE_INTERRUPTING_IS_TOLD)}: not to close the window from {FIRST_HARMFUL_TEXT} on")


#==============================================================================
SMALL_PAGE = """# Help

First *words* with **marks**, `code` and a [link](https://example.test/):
wrapped onto a second line of the source.

## Steps

1. One step that is long enough to be wrapped at seventy-eight columns, and then some more words.
- Another.

```
keep   this   as it is
```
"""
SMALL_TEXT = ("\ufeffHelp\r\n====\r\n\r\n"
              "First words with marks, code and a link (https://example.test/): wrapped onto\r\n"
              "a second line of the source.\r\n\r\n\r\n"
              "Steps\r\n=====\r\n\r\n"
              "  1. One step that is long enough to be wrapped at seventy-eight columns, and\r\n"
              "     then some more words.\r\n\r\n"
              "  * Another.\r\n\r\n"
              "    keep   this   as it is\r\n").encode("utf-8")


SYSTEMS_PAGE = """# Help

Intro.

## Common

- **Linux:** run this
  on Linux.
- **Windows:** click that.
- Both.

## Setting up once

### Linux

Copy a rule.

### Windows

Install a driver.

### macOS

Nothing yet.

## Last
"""
# What each system's user gets of it: the set-up first, the platform's own heading gone.
SYSTEMS_PAGE_FOR = {
    "Linux": "# Help\n\nIntro.\n\n## Setting up once\n\nCopy a rule.\n\n## Common\n\n- **Linux:** run this\n"
             "  on Linux.\n- Both.\n\n## Last\n",
    "Windows": "# Help\n\nIntro.\n\n## Setting up once\n\nInstall a driver.\n\n## Common\n\n"
               "- **Windows:** click that.\n- Both.\n\n## Last\n",
}


def test_troubleshooting_page_to_text():
    assert converted(SMALL_PAGE) == SMALL_TEXT, "the text of a small page"
    for system, expected in SYSTEMS_PAGE_FOR.items():
        assert converted(SYSTEMS_PAGE, system, markdown_out=True) == expected.encode(), f"the small page for {system}"
    for page in ("| a | b |\n|---|---|\n", "- item\n  - nested\n"):
        try:
            converted(page)
        except Failed:
            continue
        raise Failed(f"page-to-text.py converted what it cannot show: {page!r}")

