"""Prints one "## " section of a Markdown file, heading included, with CR LF
line ends (the text file for Windows sites in the Windows package).

    python3 readme_part.py README.md "Installing on Windows"
"""
import sys


def main():
    path, title = sys.argv[1], sys.argv[2]
    lines = open(path, encoding="utf-8").read().split("\n")
    start = None
    for i, line in enumerate(lines):
        if line == "## " + title:
            start = i
            break
    if start is None:
        sys.exit('readme_part: no section "## %s" in %s' % (title, path))
    end = len(lines)
    for i in range(start + 1, len(lines)):
        if lines[i].startswith("## "):
            end = i
            break
    part = lines[start:end]
    while part and not part[-1].strip():
        part.pop()
    sys.stdout.buffer.write(("\r\n".join(part) + "\r\n").encode("utf-8"))


main()
