#!/usr/bin/python3
"""A FUSE folder whose entry "stalled" answers a look-up only once GATE exists, as a folder on
a network mount that stopped answering does.

Usage: stalled_fuse.py MOUNTPOINT GATE. "stalled" is a folder; its look-up waits until the
file GATE exists (at most 60 s). Runs in the foreground until unmounted (Debian's
python3-fusepy).
"""
import errno
import os
import stat
import sys
import time

import fusepy

FOLDER = {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2}


class StalledLookups(fusepy.Operations):
    def __init__(self, gate):
        self.gate = gate

    def getattr(self, path, fh=None):
        if path == "/":
            return FOLDER
        if path == "/stalled":
            deadline = time.monotonic() + 60
            while not os.path.exists(self.gate) and time.monotonic() < deadline:
                time.sleep(0.02)
            return FOLDER
        raise fusepy.FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", ".."] + (["stalled"] if path == "/" else [])


if __name__ == "__main__":
    fusepy.FUSE(StalledLookups(sys.argv[2]), sys.argv[1], foreground=True, nothreads=False, ro=True)
