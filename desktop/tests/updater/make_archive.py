#!/usr/bin/env python3
"""Writes a gzip-compressed tar archive with exactly the entries given, hostile ones included.

Usage: make_archive.py OUT ENTRIES_JSON
ENTRIES_JSON is a list of {"name", "type": file|dir|symlink|hardlink|fifo|chr, "data",
"target", "mode"}.
"""
import io
import json
import sys
import tarfile

KINDS = {
    "file": tarfile.REGTYPE,
    "dir": tarfile.DIRTYPE,
    "symlink": tarfile.SYMTYPE,
    "hardlink": tarfile.LNKTYPE,
    "fifo": tarfile.FIFOTYPE,
    "chr": tarfile.CHRTYPE,
}


def main():
    out, entries = sys.argv[1], json.loads(sys.argv[2])
    with tarfile.open(out, "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for e in entries:
            info = tarfile.TarInfo(e["name"])
            info.type = KINDS[e.get("type", "file")]
            info.mode = e.get("mode", 0o755 if info.type == tarfile.DIRTYPE else 0o644)
            info.linkname = e.get("target", "")
            data = e.get("data", "").encode()
            if info.type == tarfile.REGTYPE:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
            else:
                tar.addfile(info)


if __name__ == "__main__":
    main()
