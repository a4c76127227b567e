#!/usr/bin/env python3
"""The troubleshooting page as a plain text file that Notepad shows well: made at build time from
the page's Markdown (after the release facts are written in), so that Windows gets no second,
hand-kept copy.

Usage: page-to-text.py PAGE.md OUT.txt

Headings become lines underlined with = or -; headings, paragraphs and list items are wrapped at
78 columns, code blocks are indented and kept as they are, and the Markdown marks (**, *, `) are
dropped. The file is UTF-8 with a byte order mark and CRLF line ends, so that every Notepad reads
its quotation marks and arrows and breaks its lines. The page uses these constructs only; anything
else (a table, a nested list) stops the conversion instead of coming out garbled."""

import re
import sys
import textwrap

WIDTH = 78
UNDERLINES = {1: "=", 2: "=", 3: "-"}
LIST_ITEM = re.compile(r"^(- |\d+\. )(.*)$")
NESTED_ITEM = re.compile(r"^\s+(- |\d+\. )")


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


def main():
    source, target = sys.argv[1:]
    with open(source, encoding="utf-8") as page:
        text = text_of(page.read())
    with open(target, "w", encoding="utf-8-sig", newline="\r\n") as out:
        out.write(text)


if __name__ == "__main__":
    main()
