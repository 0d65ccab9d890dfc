"""Writes a ZIP file whose bytes depend only on the files' names and
contents: entries in the order given, each at the top level, Deflate level
9, and every time stamp set to one moment (the commit's time).

    python3 stable_zip.py OUT.zip EPOCH_SECONDS FILE...
"""
import os
import sys
import time
import zipfile


def main():
    out, epoch, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    # ZIP times have no zone and start in 1980.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    names = [os.path.basename(f) for f in files]
    if len(set(names)) != len(names):
        sys.exit("stable_zip: two files of one name")
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w") as z:
        for f, name in zip(files, names):
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            # Unix modes, for an unzip on Linux; Windows ignores them.
            info.create_system = 3
            mode = 0o755 if name.endswith(".exe") else 0o644
            info.external_attr = (0o100000 | mode) << 16
            with open(f, "rb") as src:
                z.writestr(info, src.read(), compresslevel=9)
    os.replace(tmp, out)


main()
