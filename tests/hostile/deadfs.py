#!/usr/bin/env python3
"""A FUSE filesystem that never answers: mounts MOUNTPOINT (type fuse.deadfs) on a
/dev/fuse descriptor that nobody ever reads, so that every request on it, statvfs
included, waits in the kernel until this process goes away. Writes its pid to PIDFILE
once mounted, then sleeps until killed.

usage: deadfs.py MOUNTPOINT PIDFILE"""
import ctypes
import os
import signal
import sys


def main():
    mountpoint, pidfile = sys.argv[1], sys.argv[2]
    fd = os.open("/dev/fuse", os.O_RDWR)
    libc = ctypes.CDLL(None, use_errno=True)
    opts = f"fd={fd},rootmode=40000,user_id=0,group_id=0".encode()
    if libc.mount(b"deadfs", mountpoint.encode(), b"fuse.deadfs", 0, opts) != 0:
        err = ctypes.get_errno()
        print(f"deadfs: mount {mountpoint}: {os.strerror(err)}", file=sys.stderr)
        sys.exit(77)
    with open(pidfile + ".tmp", "w") as f:
        f.write(f"{os.getpid()}\n")
    os.rename(pidfile + ".tmp", pidfile)
    while True:
        signal.pause()


main()
