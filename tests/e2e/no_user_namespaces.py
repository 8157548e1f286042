#!/usr/bin/python3
"""Runs a command as an ordinary user on a machine where no user namespace
can be made, as on systems that turn them off, without changing this
machine's own setting:

    no_user_namespaces.py UID GID COMMAND...

It must be started as root. The command runs in a user namespace of its own
whose limit on further user namespaces is 0 (the limit is per namespace),
with the user and group ids as they are outside; so bubblewrap, run by that
user, cannot make the namespaces of a sandbox."""
import ctypes
import os
import sys

CLONE_NEWUSER = 0x10000000


def main():
    uid, gid, command = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    libc = ctypes.CDLL(None, use_errno=True)
    ready_r, ready_w = os.pipe()
    mapped_r, mapped_w = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(ready_r)
        os.close(mapped_w)
        if libc.unshare(CLONE_NEWUSER) != 0:
            os._exit(126)
        os.write(ready_w, b"x")
        os.read(mapped_r, 1)
        with open("/proc/sys/user/max_user_namespaces", "w") as f:
            f.write("0")
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)
        os.execvp(command[0], command)
    os.close(ready_w)
    os.close(mapped_r)
    if os.read(ready_r, 1) != b"x":
        sys.exit("no user namespace could be made")
    # Every id the machine uses, as it is outside.
    for kind in ("uid_map", "gid_map"):
        with open(f"/proc/{child}/{kind}", "w") as f:
            f.write("0 0 4294967295\n")
    os.write(mapped_w, b"x")
    _, status = os.waitpid(child, 0)
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
