#!/usr/bin/python3
"""The Windows demo backend under Wine: it starts, prints its ready line,
listens on the loopback address only, serves its page to its own origin
alone, and hashes what it receives as the Linux backend does.

Usage: windows_backend.py WINE_RUN zirorez-backend.exe"""
import hashlib
import http.client
import json
import os
import re
import select
import signal
import subprocess
import sys
import time
import unittest

WINE_RUN = BACKEND = None
READY = re.compile(rb"ZIROREZ_READY http://127\.0\.0\.1:(\d+)/\n")
# A new Wine prefix takes a while to set up on a loaded machine.
PATIENCE = 180.0


def read_line(stream, deadline):
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            raise AssertionError(f"no complete line in time; got {line!r}")
        byte = os.read(stream.fileno(), 1)
        if not byte:
            raise AssertionError(f"the backend closed its output; got {line!r}")
        line += byte
    return line


def listening_addresses(port):
    """The local addresses of the sockets listening on `port` (IPv4)."""
    found = []
    with open("/proc/net/tcp") as table:
        for row in list(table)[1:]:
            local, state = row.split()[1], row.split()[3]
            address, local_port = local.split(":")
            if state == "0A" and int(local_port, 16) == port:
                found.append(".".join(str(b) for b in reversed(bytes.fromhex(address))))
    return found


class WindowsBackend(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.process = subprocess.Popen([WINE_RUN, BACKEND], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                       start_new_session=True)
        deadline = time.monotonic() + PATIENCE
        cls.ready = read_line(cls.process.stdout, deadline)
        match = READY.fullmatch(cls.ready)
        cls.port = int(match.group(1)) if match else 0

    @classmethod
    def tearDownClass(cls):
        # The backend has no way to quit but being ended, as the shell ends it.
        try:
            os.killpg(cls.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        cls.process.wait(30)

    def request(self, method, path, body=None, host=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        connection.putrequest(method, path, skip_host=True)
        connection.putheader("Host", host or f"127.0.0.1:{self.port}")
        if body is not None:
            connection.putheader("Content-Type", "application/octet-stream")
            connection.putheader("Content-Length", str(len(body)))
        connection.endheaders(body)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response.status, dict(response.getheaders()), data

    def test_ready_line_names_a_loopback_port(self):
        self.assertRegex(self.ready, READY, "the ready line, LF-terminated, no CR")
        self.assertEqual(listening_addresses(self.port), ["127.0.0.1"])

    def test_serves_its_page_to_its_own_origin(self):
        status, headers, page = self.request("GET", "/")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "text/html; charset=utf-8")
        self.assertIn(b"<h1>zirorez demo backend</h1>", page)

    def test_refuses_other_hosts(self):
        for host in ["localhost:%d" % self.port, "127.0.0.1", "evil.example"]:
            with self.subTest(host):
                self.assertEqual(self.request("GET", "/", host=host)[0], 421)

    def test_hashes_statements_like_the_linux_backend(self):
        # Empty, small, and larger than one socket read.
        for name, body in [("empty.csv", b""), ("abc.csv", b"abc"),
                           ("large.pdf", bytes(range(256)) * 8192)]:
            with self.subTest(name):
                status, _, data = self.request("POST", f"/api/statements?name={name}&type=x",
                                               body=body)
                self.assertEqual(status, 200, data)
                received = json.loads(data)
                self.assertEqual(received["size"], len(body))
                self.assertEqual(received["sha256"], hashlib.sha256(body).hexdigest())
                line = read_line(self.process.stdout, time.monotonic() + 60)
                self.assertEqual(json.loads(line.removeprefix(b"RECEIVED ")), received)
        status, _, csv = self.request("GET", "/api/export")
        self.assertEqual(status, 200)
        self.assertIn(b"large.pdf", csv)


if __name__ == "__main__":
    WINE_RUN, BACKEND = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main(verbosity=2)
