#!/usr/bin/env python3
"""What the Windows installer puts beside the program about its licences, as text that Notepad
shows well (UTF-8 with a byte order mark, CRLF line ends):

  notices.py --licence LICENSE OUT.txt
      the program's licence.
  notices.py --program "NAME VERSION, copyright YEAR HOLDER" --source WHERE OUT.txt LIBRARY=COPYRIGHT_FILE...
      where the program's source is, and the notices of the libraries the .exe contains: for
      each, its name and its Debian copyright file as it is (the copyright holders and the licence texts).

A copyright file that is missing or empty stops the build: an installer without a notice it owes
must not be made."""

import argparse
import sys
import textwrap


def read(path):
    try:
        with open(path, encoding="utf-8") as file:
            text = file.read()
    except OSError as error:
        sys.exit(f"notices.py: cannot read {path}: {error.strerror}")
    if not text.strip():
        sys.exit(f"notices.py: {path} is empty")
    return text


def notices(program, source, libraries):
    intro = (f"{program}, is free software under the GNU General Public License version 3 or later "
             f"(License.txt). Its source code is at {source}. It contains the libraries below, linked "
             "into ZentrakFirmwareUpdater.exe; their copyright notices and licences follow, as their "
             "Debian source packages state them.")
    parts = [textwrap.fill(intro, 78, break_long_words=False, break_on_hyphens=False) + "\n"]
    for library in libraries:
        name, _, path = library.partition("=")
        title = name
        parts.append(f"{title}\n{'=' * len(title)}\n\n{read(path).rstrip()}\n")
    return "\n\n".join(parts)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--licence", metavar="LICENSE")
    parser.add_argument("--program")
    parser.add_argument("--source")
    parser.add_argument("target")
    parser.add_argument("libraries", nargs="*", metavar="LIBRARY=COPYRIGHT_FILE")
    args = parser.parse_args()
    if (args.licence is None) == (args.program is None):
        parser.error("give --licence or --program")
    if args.program and not args.source:
        parser.error("--program needs --source: the notices say where the source is")
    text = read(args.licence) if args.licence else notices(args.program, args.source, args.libraries)
    with open(args.target, "w", encoding="utf-8-sig", newline="\r\n") as out:
        out.write(text)


if __name__ == "__main__":
    main()
