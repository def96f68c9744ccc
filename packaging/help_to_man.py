#!/usr/bin/env python3
"""Writes velmora-cli's manual page from its --help text, so the page never
drifts from the program.

    help_to_man.py --program build/bin/velmora-cli --version 2.3.1 --out velmora-cli.1

The help text is read in the shape velmora-cli prints it: a "usage:" block,
then sections that start at the left margin with a heading ending in ':'
("Faults:") or a label followed by text ("Exit status: 0 success, ..."),
holding items indented by two spaces ("  --yes, --no   answer ...", or a
term alone with its description indented deeper below it) and prose.
Writes OUT and OUT.gz (gzip -9, no name or time in the header).
"""

import argparse
import gzip
import re
import subprocess
import sys

NAME_LINE = "velmora-cli \\- firmware downloader for Norvane USB ticket printers, from the command line"
DESCRIPTION = (
    "velmora-cli runs the procedures of the Norvane firmware downloader (the Tessaly program) "
    "from a command line: the same steps, the same message log lines and message boxes, for "
    "scripts and production lines. Virtual printers (--simulate) stand in for real ones."
)
LABEL = re.compile(r"^([A-Z][A-Za-z ]{0,30}):(?:\s+(.*))?$")
GAP = re.compile(r"\S(\s{2,})\S")


def escape(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def indent_of(line):
    return len(line) - len(line.lstrip(" "))


class Page:
    def __init__(self):
        self.out = []
        self.prose_section = False

    def heading(self, title, note=None):
        self.out.append(".SH " + escape(title.upper()))
        if note:
            self.out += [".PP", escape(note)]

    def paragraph(self, lines):
        self.out += [".PP", escape(" ".join(l.strip() for l in lines))]

    def item(self, term, description):
        self.out += [".TP", ".B " + escape(term)]
        self.out.append(escape(" ".join(description)) if description else "\\&")

    def literal(self, lines):
        self.out += [".RS", ".nf"] + [escape(l.strip()) for l in lines] + [".fi", ".RE"]


def split_heading(line):
    """('Global flags', 'before the command') for 'Global flags (before the command):'."""
    text = line[:-1].strip()
    match = re.match(r"^(.*?)\s*\((.*)\)$", text)
    return (match.group(1), match.group(2)) if match else (text, None)


def convert(help_text, version):
    lines = help_text.rstrip("\n").split("\n")
    page = Page()
    page.out += [
        '.TH VELMORA\\-CLI 1 "" "Norvane %s" "User Commands"' % version,
        ".SH NAME",
        NAME_LINE,
    ]
    n = 0
    # The usage block.
    synopsis = []
    while n < len(lines) and lines[n].strip():
        synopsis.append(re.sub(r"^\s*(usage:)?\s*", "", lines[n]))
        n += 1
    if not synopsis or not lines[0].startswith("usage:"):
        sys.exit("help_to_man: the help text does not begin with 'usage:'")
    page.out.append(".SH SYNOPSIS")
    for i, usage in enumerate(synopsis):
        if i:
            page.out.append(".br")
        page.out.append(escape(usage))
    page.out += [".SH DESCRIPTION", ".PP", escape(DESCRIPTION)]

    prose = []  # column-0 lines of the paragraph being gathered

    def flush_prose():
        if prose:
            page.paragraph(prose)
            prose.clear()

    previous = ""
    while n < len(lines):
        line = lines[n].rstrip()
        n += 1
        if not line:
            flush_prose()
            previous = ""
            continue
        if indent_of(line) == 0:
            starts_block = not previous or indent_of(previous) > 0
            label = LABEL.match(line)
            if line.endswith(":") and starts_block or (line.endswith(":") and not prose):
                flush_prose()
                title, note = split_heading(line)
                page.heading(title, note)
                page.prose_section = False
            elif label and starts_block and label.group(2):
                flush_prose()
                page.heading(label.group(1))
                page.prose_section = True
                prose.append(label.group(2))
            else:
                prose.append(line)
            previous = line
            continue
        # An indented line: literal text inside prose, else an item.
        if page.prose_section:
            flush_prose()
            block = [line]
            while n < len(lines) and lines[n].strip() and indent_of(lines[n]) >= indent_of(line):
                block.append(lines[n])
                n += 1
            page.literal(block)
            previous = block[-1]
            continue
        flush_prose()
        base = indent_of(line)
        body = line.strip()
        gap = GAP.search(body)
        description = []
        if gap:
            term = body[: gap.start(1)]
            description.append(body[gap.end(1):])
        else:
            term = body
        # A term alone has its description a little deeper below it; text
        # that goes on at the description column is a sentence, not a term.
        follows = n < len(lines) and lines[n].strip() and indent_of(lines[n]) > base
        sentence = not gap and follows and indent_of(lines[n]) > base + 4
        while n < len(lines) and lines[n].strip() and indent_of(lines[n]) > base:
            description.append(lines[n].strip())
            n += 1
        if sentence:
            page.out += [".IP", escape(" ".join([term] + description))]
        else:
            page.item(term, description)
        previous = lines[n - 1]
    flush_prose()
    page.out += [".SH SEE ALSO", ".BR tessaly (1),", "the window of the same procedures;",
                 "/usr/share/doc/norvane\\-downloader/README.md, the README of the Norvane firmware downloader."]
    return "\n".join(page.out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True, help="velmora-cli to ask for --help")
    parser.add_argument("--version", required=True)
    parser.add_argument("--out", required=True, help="the page; OUT.gz beside it")
    args = parser.parse_args()
    result = subprocess.run([args.program, "--help"], capture_output=True, text=True, check=False)
    if result.returncode != 0:
        sys.exit("help_to_man: %s --help exited with %d: %s" % (args.program, result.returncode, result.stderr))
    page = convert(result.stdout, args.version)
    with open(args.out, "w", encoding="utf-8") as out:
        out.write(page)
    with open(args.out + ".gz", "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as out:
            out.write(page.encode("utf-8"))


if __name__ == "__main__":
    main()
