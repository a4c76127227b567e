#!/usr/bin/env python3
"""The troubleshooting page as a plain text file that Notepad shows well: made at build time from
the page's Markdown (after the release facts are written in), so that Windows gets no second,
hand-kept copy.

Usage: page-to-text.py [--platform NAME] [--markdown] PAGE.md OUT
       page-to-text.py --installer-words PAGE.md OUT.nsh

With --platform (Linux or Windows) the page is the one that platform's user reads: its own
sections and the common ones, the set-up section first (a first run needs it first), and nothing of
the other platforms: a section headed by another platform's name, or a list item that begins with
one ("**Linux:** ..."), is left out; the platform's own heading goes, its words stay. --markdown
writes that page as Markdown (the Debian package's copy) instead of text. --installer-words writes
the Windows section's first paragraph and its warning (the paragraph after it, before the steps) as
the NSIS define DRIVER_TEXT, the words of the installer's driver page, so that the page and the
installer cannot say different things (but where the page points to a paragraph "below": the
installer points to it in the troubleshooting page).

Headings become lines underlined with = or -; headings, paragraphs and list items are wrapped at
78 columns, code blocks are indented and kept as they are, and the Markdown marks (**, *, `) are
dropped. The file is UTF-8 with a byte order mark and CRLF line ends, so that every Notepad reads
its quotation marks and arrows and breaks its lines. The page uses these constructs only; anything
else (a table, a nested list) stops the conversion instead of coming out garbled."""

import argparse
import re
import textwrap

WIDTH = 78
UNDERLINES = {1: "=", 2: "=", 3: "-"}
LIST_ITEM = re.compile(r"^(- |\d+\. )(.*)$")
NESTED_ITEM = re.compile(r"^\s+(- |\d+\. )")
PLATFORMS = ("Linux", "Windows", "macOS")
PLATFORM_ITEM = re.compile(r"^- \*\*(%s):\*\*" % "|".join(PLATFORMS))


def plain(text):
    """The words of a line of Markdown without its marks."""
    text = re.sub(r"\[([^\]]+)\]\(([^)]+)\)", r"\1 (\2)", text)
    text = text.replace("**", "")
    text = re.sub(r"(?<![\w*])\*([^*\s][^*]*)\*(?![\w*])", r"\1", text)
    return text.replace("`", "")


def wrapped(text, first_indent="", indent=""):
    return textwrap.wrap(plain(text), WIDTH, initial_indent=first_indent, subsequent_indent=indent,
                         break_long_words=False, break_on_hyphens=False)


def blocks(lines):
    """The page's blocks: ("heading", level, text), ("code", lines), ("item", marker, text) and
    ("paragraph", text), in order."""
    index = 0
    while index < len(lines):
        line = lines[index]
        if not line.strip():
            index += 1
        elif line.startswith("```"):
            end = lines.index("```", index + 1)
            yield ("code", lines[index + 1:end])
            index = end + 1
        elif line.startswith("#"):
            marks, _, text = line.partition(" ")
            if len(marks) not in UNDERLINES or set(marks) != {"#"}:
                raise ValueError(f"line {index + 1}: a heading of level {len(marks)}")
            yield ("heading", len(marks), text)
            index += 1
        elif line.startswith(("|", " ")):
            raise ValueError(f"line {index + 1}: a table or indented text: {line!r}")
        else:
            item = LIST_ITEM.match(line)
            text = [item.group(2) if item else line]
            index += 1
            while (index < len(lines) and lines[index].strip() and not LIST_ITEM.match(lines[index])
                   and not lines[index].startswith(("#", "```"))):
                if NESTED_ITEM.match(lines[index]):
                    raise ValueError(f"line {index + 1}: a nested list: {lines[index]!r}")
                text.append(lines[index].strip())
                index += 1
            yield ("item", item.group(1), " ".join(text)) if item else ("paragraph", " ".join(text))


def text_of(markdown):
    """The page's text, one line per list entry."""
    out = []
    for block in blocks(markdown.splitlines()):
        kind = block[0]
        if kind == "heading":
            title = wrapped(block[2])
            out += [""] + title + [UNDERLINES[block[1]] * max(map(len, title))]
        elif kind == "code":
            out += ["    " + line for line in block[1]]
        elif kind == "item":
            marker = "  " + ("* " if block[1] == "- " else block[1])
            out += wrapped(block[2], marker, " " * len(marker))
        else:
            out += wrapped(block[1])
        out.append("")
    return "\n".join(out).strip("\n") + "\n"


def sections(markdown):
    """The page's lines cut at each heading (outside code blocks): [(level, title, lines)], the
    first one the lines before any heading."""
    cut = [(0, "", [])]
    in_code = False
    for line in markdown.splitlines():
        if line.startswith("```"):
            in_code = not in_code
        elif not in_code and line.startswith("#"):
            marks, _, title = line.partition(" ")
            cut.append((len(marks), title, []))
        cut[-1][2].append(line)
    return cut


def without_other_platforms(lines, platform):
    """The lines of a section without the list items of other platforms (each with its
    continuation lines)."""
    kept, skipping = [], False
    for line in lines:
        starts_item = LIST_ITEM.match(line) is not None
        if starts_item or not line.strip() or line.startswith("#"):
            other = PLATFORM_ITEM.match(line)
            skipping = other is not None and other.group(1) != platform
        if not skipping:
            kept.append(line)
    return kept


def for_platform(markdown, platform):
    """The page as a user of this platform reads it (see the module's text)."""
    kept = []
    for level, title, lines in sections(markdown):
        if title in PLATFORMS:
            if title != platform:
                continue
            # The section it stands in names what it is for: its heading goes, with the blank after it.
            lines = lines[1:]
            while lines and not lines[0].strip():
                lines = lines[1:]
            kept[-1][2].extend(lines)
            continue
        kept.append((level, title, without_other_platforms(lines, platform)))
    holder = next(index for index, (_, title, lines) in enumerate(kept)
                  if title.startswith("Setting up"))
    kept.insert(2, kept.pop(holder))   # after the lines before the title and the title's section
    return "\n".join(line for _, _, lines in kept for line in lines).strip("\n") + "\n"


def nsis_string(text):
    """Text as an NSIS string in double quotes."""
    return '"' + text.replace("$", "$$").replace('"', '$\\"') + '"'


def installer_words(markdown):
    """NSIS defines with the words the installer takes from the page."""
    windows = next(lines for _, title, lines in sections(markdown) if title == "Windows")
    first, warning = [block for block in blocks(windows[1:]) if block[0] != "heading"][:2]
    if first[0] != "paragraph" or warning[0] != "paragraph" or not warning[1].startswith("**Warning"):
        raise ValueError("the Windows section does not begin with a paragraph and its warning")
    # On the installer's page the page's "below" would point nowhere: there it is the troubleshooting page.
    warning_here = re.sub(r'("[^"]+") below\b', r"\1 in the troubleshooting page", plain(warning[1]))
    paragraphs = (plain(first[1]).rstrip(":.") + ".", warning_here)
    # A blank line between them, in NSIS's words for line ends.
    body = "$\\r$\\n$\\r$\\n".join(nsis_string(text)[1:-1] for text in paragraphs)
    return f'!define DRIVER_TEXT "{body}"\n'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("target")
    parser.add_argument("--platform", choices=PLATFORMS)
    parser.add_argument("--markdown", action="store_true")
    parser.add_argument("--installer-words", action="store_true")
    args = parser.parse_args()
    with open(args.source, encoding="utf-8") as page:
        markdown = page.read()
    if args.installer_words:
        with open(args.target, "w", encoding="utf-8-sig") as out:
            out.write(installer_words(markdown))
        return
    if args.platform:
        markdown = for_platform(markdown, args.platform)
    if args.markdown:
        with open(args.target, "w", encoding="utf-8") as out:
            out.write(markdown)
        return
    with open(args.target, "w", encoding="utf-8-sig", newline="\r\n") as out:
        out.write(text_of(markdown))


if __name__ == "__main__":
    main()
