#!/usr/bin/python3
"""A backend for the end-to-end tests: speaks the startup protocol and
serves one page that the test wrote, recording every request it gets.

    recording_backend.py --log LOG [--page FILE] [--redirect-to URL] [--cookie VALUE]
                    [--close-stdout] [--twice] [--gate FILE]
                    [--ready-after SECONDS] [--ready-once FILE] [--pdf FILE]

It listens on an ephemeral port of 127.0.0.1, prints the ready line, and
serves FILE at "/" with "{origin}" and "{port}" replaced by its own origin
and port. Each request is
appended to LOG as one JSON line: time, method, path, Host, Cookie and, for
POST, the body as text. "/redirect" answers 302 to --redirect-to; "/ping" and
POST "/report" answer 204. With --cookie, "/" sets the cookie
zirorez_e2e=VALUE. With --close-stdout it closes its standard output
after the ready line and serves on. With --twice it also serves a second
page, "second backend", on a second port, and writes both ready lines in
one write, its own first. With --gate, "/gate" answers 204 once FILE
exists and 404 until then: a page that polls it waits for the test. With
--ready-after it logs its start (method "START") and waits SECONDS before
its ready line, as a backend that loads its libraries first. With
--ready-once it writes its ready line only once FILE exists, so that the
test decides how long the start page stays. With --pdf, "/statement.pdf"
answers FILE as application/pdf. "/isolated" answers the
page as "/" does, with the headers that isolate it across origins
(Cross-Origin-Opener-Policy same-origin, Cross-Origin-Embedder-Policy
require-corp).
"""
import argparse
import http.server
import json
import os
import sys
import threading
import time

lock = threading.Lock()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--page")
    parser.add_argument("--redirect-to", default="")
    parser.add_argument("--cookie", default="")
    parser.add_argument("--close-stdout", action="store_true")
    parser.add_argument("--twice", action="store_true")
    parser.add_argument("--gate", default="")
    parser.add_argument("--ready-after", type=float)
    parser.add_argument("--ready-once", default="")
    parser.add_argument("--pdf", default="")
    options = parser.parse_args()
    if options.ready_after is not None:
        with lock, open(options.log, "a", encoding="utf-8") as f:
            f.write(json.dumps({"t": time.time(), "method": "START", "path": ""}) + "\n")
    page = "<!doctype html><title>test backend</title><p>test backend</p>"
    if options.page:
        with open(options.page, encoding="utf-8") as f:
            page = f.read()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def record(self, body=None):
            entry = {"t": time.time(), "method": self.command, "path": self.path,
                     "host": self.headers.get("Host", ""), "cookie": self.headers.get("Cookie", "")}
            if body is not None:
                entry["body"] = body.decode("utf-8", "replace")
            with lock, open(options.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

        def answer(self, status, content=b"", content_type="text/plain", headers=()):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(content)))
            self.send_header("Cache-Control", "no-store")
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(content)

        def do_GET(self):
            self.record()
            if self.path in ("/", "/isolated"):
                headers = []
                if self.path == "/isolated":
                    headers += [("Cross-Origin-Opener-Policy", "same-origin"),
                                ("Cross-Origin-Embedder-Policy", "require-corp")]
                if options.cookie:
                    headers.append(("Set-Cookie", f"zirorez_e2e={options.cookie}; Max-Age=31536000; Path=/"))
                body = page.replace("{origin}", origin).replace("{port}", str(port)).encode("utf-8")
                self.answer(200, body, "text/html; charset=utf-8", headers)
            elif self.path == "/statement.pdf" and options.pdf:
                with open(options.pdf, "rb") as f:
                    self.answer(200, f.read(), "application/pdf")
            elif self.path == "/redirect":
                self.answer(302, headers=[("Location", options.redirect_to)])
            elif self.path.startswith("/ping"):
                self.answer(204)
            elif self.path == "/gate" and options.gate:
                self.answer(204 if os.path.exists(options.gate) else 404)
            else:
                self.answer(404, b"not found")

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            self.record(self.rfile.read(length))
            self.answer(204)

        def log_message(self, format, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    origin = f"http://127.0.0.1:{port}"
    announcement = f"ZIROREZ_READY {origin}/\n"
    if options.twice:
        second_page = "<!doctype html><title>second</title><h1>second backend</h1>"

        class SecondHandler(Handler):
            def do_GET(self):
                self.record()
                self.answer(200, second_page.encode("utf-8"), "text/html; charset=utf-8")

        second = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SecondHandler)
        threading.Thread(target=second.serve_forever, daemon=True).start()
        announcement += f"ZIROREZ_READY http://127.0.0.1:{second.server_address[1]}/\n"
    if options.ready_after is not None:
        time.sleep(options.ready_after)
    while options.ready_once and not os.path.exists(options.ready_once):
        time.sleep(0.05)
    sys.stdout.write(announcement)
    sys.stdout.flush()
    if options.close_stdout:
        # Nothing is written to it any more; the process serves on.
        os.close(1)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
