#!/usr/bin/python3
"""A FUSE folder whose opens of slow.txt wait, as a stalled network mount's do.

Usage: slow_fuse.py MOUNTPOINT GATE. It holds index.html (answers at once) and slow.txt,
whose every open waits until the file GATE exists (at most 30 s). Runs in the foreground
until unmounted; the tests that use it start it with Debian's python3-fusepy.
"""
import errno
import os
import stat
import sys
import time

import fusepy

FILES = {"/index.html": b"<p>fast</p>", "/slow.txt": b"slow answer"}


class SlowOpens(fusepy.Operations):
    def __init__(self, gate):
        self.gate = gate

    def getattr(self, path, fh=None):
        if path == "/":
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2}
        if path in FILES:
            return {"st_mode": stat.S_IFREG | 0o644, "st_nlink": 1, "st_size": len(FILES[path])}
        raise fusepy.FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", ".."] + [name[1:] for name in FILES]

    def open(self, path, flags):
        if path not in FILES:
            raise fusepy.FuseOSError(errno.ENOENT)
        deadline = time.monotonic() + 30
        while path == "/slow.txt" and not os.path.exists(self.gate) and time.monotonic() < deadline:
            time.sleep(0.02)
        return 0

    def read(self, path, size, offset, fh):
        return FILES[path][offset : offset + size]


if __name__ == "__main__":
    fusepy.FUSE(SlowOpens(sys.argv[2]), sys.argv[1], foreground=True, nothreads=False, ro=True)
