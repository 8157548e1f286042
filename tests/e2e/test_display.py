#!/usr/bin/python3
"""The X display that the tests run on does not reset itself when its last
client leaves. An X server that does (Xvfb's default) drops, as it resets,
every client that has connected but has not had its setup answered yet: a
test's short clients (each xdotool call, each screenshot) leave the display
empty again and again, and the program launched just as one ended could
not open the display."""
import ctypes
import os
import re
import select
import socket
import unittest

import harness

# Long enough for a reset: the server drops its clients as soon as the last
# one has gone.
WATCH = 3.0


def display_socket():
    """The Unix socket of the display that DISPLAY (":N" or ":N.S") names."""
    found = re.fullmatch(r":(\d+)(\.\d+)?", os.environ["DISPLAY"])
    assert found, f"not a local display: {os.environ['DISPLAY']!r}"
    return f"/tmp/.X11-unix/X{found.group(1)}"


def open_and_close_display():
    """Connects to the display as a client does, through its setup, and
    leaves."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    assert display, "cannot open the X display"
    x11.XCloseDisplay(display)


class Display(unittest.TestCase):
    def test_a_client_still_connecting_outlives_the_last_client(self):
        # Connected, and silent: its setup is not answered while it sends
        # none, as a client's that the server has not come to yet.
        connecting = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(connecting.close)
        connecting.connect(display_socket())
        # The server accepts connections in the order they came, so once a
        # later client has had its setup answered, the silent one has been
        # accepted too. That client is the only one, and it leaves.
        open_and_close_display()
        readable, _, _ = select.select([connecting], [], [], WATCH)
        dropped = bool(readable) and connecting.recv(1) == b""
        self.assertFalse(dropped, "the X server dropped a client still connecting when its "
                                  "last client left: it resets then (run Xvfb with -noreset)")


if __name__ == "__main__":
    harness.main()
