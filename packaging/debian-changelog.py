#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes CHANGELOG.md as a Debian changelog on standard output.

CHANGELOG.md has one "## VERSION (YYYY-MM-DD)" section per version, newest
first; in a section, plain paragraphs, "### Heading" groups and "- " items
whose lines go on indented by two blanks. Each section becomes one entry:

  PACKAGE (VERSION) unstable; urgency=medium

    * The paragraph.
    * Heading:
      - The item, wrapped to 79 columns.

   -- MAINTAINER  Thu, 24 Dec 2026 00:00:00 +0000

The entry's time is midnight UTC of the section's date, so the same sources
give the same bytes. Exit status: 0, or 1 with a message naming the file
and line of a section heading or line it cannot read.
"""

import argparse
import datetime
import re
import sys
import textwrap

SECTION = re.compile(r"^## (\S+) \((\d{4}-\d{2}-\d{2})\)\s*$")


def fail(path, number, why):
    print(f"debian-changelog: {path}:{number}: {why}", file=sys.stderr)
    sys.exit(1)


def read_sections(path):
    """[(version, date, [(heading or None, [text, ...]), ...]), ...]"""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    sections, groups, pieces, current = [], None, None, None

    def close_piece():
        nonlocal current
        if current is not None:
            pieces.append(" ".join(current))
            current = None

    for number, line in enumerate(lines, 1):
        if line.startswith("## "):
            close_piece()
            m = SECTION.match(line)
            if not m:
                fail(path, number, "a version section reads '## VERSION (YYYY-MM-DD)'")
            try:
                date = datetime.date.fromisoformat(m.group(2))
            except ValueError:
                fail(path, number, f"no such date: {m.group(2)}")
            pieces = []
            groups = [(None, pieces)]
            sections.append((m.group(1), date, groups))
        elif groups is None:
            continue  # the title and the introduction before the first version
        elif line.startswith("### "):
            close_piece()
            pieces = []
            groups.append((line[4:].strip(), pieces))
        elif line.startswith("- "):
            close_piece()
            current = [line[2:].strip()]
        elif not line.strip():
            close_piece()
        elif line.startswith("  ") and current is not None:
            current.append(line.strip())
        elif line.startswith("#"):
            fail(path, number, "only '## ' sections and '### ' groups are taken")
        elif current is not None and not line.startswith(" "):
            current.append(line.strip())
        else:
            current = [line.strip()]
    close_piece()
    if not sections:
        fail(path, 1, "no '## VERSION (YYYY-MM-DD)' section")
    return sections


def plain(text):
    """Markdown's code spans as plain text."""
    return text.replace("`", "")


def wrap(text, first, rest):
    return textwrap.wrap(plain(text), width=79, initial_indent=first, subsequent_indent=rest,
                         break_long_words=False, break_on_hyphens=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--package", required=True)
    parser.add_argument("--maintainer", required=True, help="NAME <ADDRESS>")
    parser.add_argument("changelog", help="CHANGELOG.md")
    args = parser.parse_args()
    if not re.fullmatch(r"[^<>]+ <[^<>@\s]+@[^<>@\s]+>", args.maintainer):
        print(f"debian-changelog: the maintainer '{args.maintainer}' does not read NAME <ADDRESS>",
              file=sys.stderr)
        sys.exit(1)
    out = []
    for version, date, groups in read_sections(args.changelog):
        out.append(f"{args.package} ({version}) unstable; urgency=medium")
        out.append("")
        for heading, pieces in groups:
            if heading is None:
                for piece in pieces:
                    out.extend(wrap(piece, "  * ", "    "))
                continue
            out.extend(wrap(heading + ":", "  * ", "    "))
            for piece in pieces:
                out.extend(wrap(piece, "    - ", "      "))
        stamp = datetime.datetime(date.year, date.month, date.day, tzinfo=datetime.timezone.utc)
        out.append("")
        out.append(f" -- {args.maintainer}  {stamp.strftime('%a, %d %b %Y %H:%M:%S +0000')}")
        out.append("")
    sys.stdout.write("\n".join(out[:-1]) + "\n")


if __name__ == "__main__":
    main()
