"""zirorez.exe under Wine with the stand-in WebView2 loader beside it.

No WebView2 Runtime runs under Wine, so each case copies the real
zirorez.exe into a folder of its own together with the stand-in
WebView2Loader.dll (tests/windows/webview2_standin), which records every call
of the program in standin.log and plays what a page would do from the lines
that the test appends to standin-actions.txt. The backend is a small test
program that writes a given text to its standard output and then waits.

The cases run in one Wine prefix (WINEPREFIX, else the build folder's), on
the display that ctest runs under (xvfb-run in tools/test).
"""
import argparse
import base64
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import (command_line, left_after_wine_exit, mount_tmpfs,  # noqa: E402
                     processes_with, request_close, wait_until, window_geometry, windows_named,
                     xdotool)

ZIROREZ = STANDIN = BACKEND = BROWSER = START_PAGE = PREFIX = DRAG_SOURCE = ""
PATIENCE = 60.0

BROWSER_ARGUMENTS = (
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,msEdgeTranslate,"
    "msEdgeSpellcheck,AutofillServerCommunication --disable-background-networking "
    "--disable-component-update --disable-sync --no-pings --disable-domain-reliability")
# What the program adds for its main window, whose page is held to a
# reach: every connection through its relay, loopback ones too, and WebRTC
# without UDP of its own.
HELD_ARGUMENTS = re.compile(
    re.escape(BROWSER_ARGUMENTS) + r" --proxy-server=socks5://127\.0\.0\.1:(\d+) " +
    re.escape("--proxy-bypass-list=<-loopback> "
              "--force-webrtc-ip-handling-policy=disable_non_proxied_udp") + "$")
CONTROLLER_CALLS = ("CreateCoreWebView2Controller", "CreateCoreWebView2ControllerWithOptions")
START_URL = "http://zirorez.localhost/index.html"
POLICY = {"default-src": ["'self'"], "style-src": ["'self'", "'unsafe-inline'"],
          "img-src": ["'self'", "data:"]}
FAILURE_PREFIX = (
    "document.getElementById('state').textContent='zirorez could not start.';"
    "document.getElementById('bar').style.display='none';"
    "document.getElementById('why').textContent=")
# Base64 characters of file content in one evaluation of a hand-off, at
# most, and what an evaluation may carry besides: the page's receiver, the
# names and types.
HAND_OFF_PIECE = 1 << 20
HAND_OFF_PIECE_BYTES = HAND_OFF_PIECE // 4 * 3
HAND_OFF_OVERHEAD = 4096
MEDIA_TYPES = {"pdf": "application/pdf", "png": "image/png", "jpg": "image/jpeg",
               "jpeg": "image/jpeg", "csv": "text/csv"}


def bench_options(parser, runs, extra=()):
    """Parses a benchmark's options under Wine: the programs (--zirorez,
    and each of `extra`), the stand-in's (--standin, --backend,
    --start-page), the prefix (--prefix; WINEPREFIX wins) and --runs; sets
    this module's settings from them. The stand-in's browser process is
    the one built beside its backend."""
    global ZIROREZ, STANDIN, BACKEND, BROWSER, START_PAGE, PREFIX
    for name in ("zirorez", *extra, "standin", "backend", "start-page", "prefix"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--runs", type=int, default=runs)
    options = parser.parse_args()
    ZIROREZ, STANDIN = options.zirorez, options.standin
    BACKEND, START_PAGE = options.backend, options.start_page
    BROWSER = os.path.join(os.path.dirname(BACKEND), "zirorez_standin_browser.exe")
    PREFIX = os.environ.get("WINEPREFIX") or options.prefix
    return options


def windows_path(path):
    """The Windows name of a Linux path: Wine maps / to the drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def linux_path(path):
    if path[:2].upper() == "Z:":
        return path[2:].replace("\\", "/")
    if path[:2].upper() == "C:":
        return os.path.join(PREFIX, "drive_c", path[3:].replace("\\", "/"))
    raise AssertionError(f"no Linux name for {path!r}")


class Run:
    """One start of zirorez.exe in a folder of its own, with the stand-in."""

    def __init__(self, case, backend_output=b"", backend=True, args=(), config=None,
                 backend_env=None, extra_files=None, backend_exits=False, folders=(),
                 desktop=None, backend_after_ms=None, backend_more=False):
        self.folder = tempfile.mkdtemp(prefix=f"zirorez-wv2-{case}-")
        self.case = case
        shutil.copy(ZIROREZ, os.path.join(self.folder, "zirorez.exe"))
        shutil.copy(STANDIN, os.path.join(self.folder, "WebView2Loader.dll"))
        shutil.copy(BACKEND, os.path.join(self.folder, "standin-backend.exe"))
        shutil.copy(BROWSER, os.path.join(self.folder, "standin-browser.exe"))
        with open(self.path("standin.conf"), "w") as f:
            for key, value in (config or {}).items():
                f.write(f"{key}={value}\n")
        open(self.path("standin-actions.txt"), "w").close()
        # The backend's output; its name marks the backend's process.
        self.script = self.path(f"backend-{case}.out")
        with open(self.script, "wb") as f:
            f.write(backend_output)
        for name in folders:
            os.makedirs(self.path(name))
        for name, data in (extra_files or {}).items():
            with open(self.path(name), "wb") as f:
                f.write(data)
        env = dict(os.environ)
        env["WINEPREFIX"] = PREFIX
        env["WINEDEBUG"] = "-all"
        env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
        env.pop("ZIROREZ_BACKEND", None)
        if backend_env is not None:
            env["ZIROREZ_BACKEND"] = backend_env
        elif backend:
            env["ZIROREZ_BACKEND"] = (windows_path(self.path("standin-backend.exe")) + " " +
                                      windows_path(self.script) +
                                      (" exit" if backend_exits else "") +
                                      (f" after={backend_after_ms}"
                                       if backend_after_ms is not None else "") +
                                      (" more" if backend_more else ""))
        # "{folder}" in an argument stands for this run's folder.
        args = [a.replace("{folder}", windows_path(self.folder)) for a in args]
        # `desktop` ("800x500"): inside a Wine desktop of that size, a screen
        # of its own.
        start = ["wine"] if desktop is None else \
            ["wine", "explorer", f"/desktop=zirorez-{case},{desktop}"]
        self.process = subprocess.Popen([*start, self.path("zirorez.exe"), *args], env=env,
                                        cwd=self.folder, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        self.actions = 0

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    # --- the stand-in's record ---

    def log(self):
        try:
            with open(self.path("standin.log"), encoding="ascii") as f:
                return [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def wait_log(self, predicate, what, timeout=PATIENCE):
        """The first log entry for which `predicate` holds, once it is there."""
        def find():
            return next((e for e in self.log() if predicate(e)), None)
        return wait_until(find, timeout=timeout, what=f"{what} (case {self.case})")

    def calls(self, name):
        return [e for e in self.log() if e.get("call") == name]

    def events(self, name):
        return [e for e in self.log() if e.get("event") == name]

    def act(self, *fields):
        """Plays one page action and waits until the stand-in has done it."""
        line = "\t".join(fields)
        with open(self.path("standin-actions.txt"), "a", encoding="utf-8") as f:
            f.write(line + "\n")
        self.actions += 1
        index = self.actions

        def done():
            finished = [e for e in self.log() if "action-done" in e]
            return len(finished) >= index
        wait_until(done, what=f"the action {line!r} (case {self.case})")

    def after_action(self):
        """The log entries that the last action produced."""
        entries = self.log()
        starts = [i for i, e in enumerate(entries) if "action" in e]
        return entries[starts[-1]:]

    # --- the backend ---

    def backend_pids(self):
        return processes_with(os.path.basename(self.script))

    def wait_backend(self):
        wait_until(lambda: os.path.exists(self.script + ".pid") and self.backend_pids(),
                   what=f"the backend (case {self.case})")

    # --- the window and the end ---

    def window(self, title="zirorez"):
        return wait_until(lambda: windows_named(f"^{re.escape(title)}$"),
                          what=f"a window titled {title!r} (case {self.case})")[0]

    def wait_exit(self, timeout=PATIENCE):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"zirorez.exe did not end (case {self.case})")

    def stop(self):
        """Ends whatever is left of this run: by process id, never by name."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for pid in self.backend_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.process.stderr:
            self.process.stderr.close()
        if os.environ.get("ZIROREZ_KEEP_RUNS"):
            print(f"kept {self.folder}", file=sys.stderr)
        else:
            shutil.rmtree(self.folder, ignore_errors=True)


class Listener:
    """A server on 127.0.0.1 at a port of the system's choosing, in a thread
    of its own: it counts its connections, keeps the first line of each
    request and answers a WebSocket's opening handshake with 101 and
    anything else with 200."""

    def __init__(self):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.connections = 0
        self.requests = []
        self.thread = threading.Thread(target=self.serve, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.server.close()
        self.thread.join(10)

    def serve(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            with connection:
                self.connections += 1
                connection.settimeout(10)
                head = b""
                while b"\r\n\r\n" not in head:
                    more = connection.recv(4096)
                    if not more:
                        break
                    head += more
                if not head:
                    continue
                self.requests.append(head.split(b"\r\n", 1)[0])
                upgrade = b"upgrade: websocket" in head.lower()
                connection.sendall(b"HTTP/1.1 101 Switching Protocols\r\n\r\n" if upgrade else
                                   b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")


class Base(unittest.TestCase):
    maxDiff = None

    def start(self, *args, case=None, **kwargs):
        run = Run(case or self.id().split(".")[-1].replace("test_", "")[:40], *args, **kwargs)
        self.addCleanup(run.stop)
        return run

    def quit_by_menu(self, run):
        """File, then Exit, clicked in the menu bar that Wine draws at the
        window's top left (keys typed without a window manager do not reach
        the menu)."""
        window = run.window()
        xdotool("mousemove", "--window", window, 16, 9, "click", 1)
        time.sleep(0.5)
        xdotool("mousemove", "--window", window, 31, 93, "click", 1)

    def assert_no_backend_after_exit(self, run):
        run.wait_exit()
        left = {pid: command_line(pid)
                for pid in left_after_wine_exit(os.path.basename(run.script))}
        self.assertEqual(left, {}, "a backend process outlived zirorez.exe")

    def backend_page(self, run, url=None, success=False):
        """Waits until the backend's page (at `url`, or BACKEND_URL) has
        loaded (and, with `success`, loaded without an error)."""
        url = url or BACKEND_URL
        return run.wait_log(lambda e: e.get("event") == "NavigationCompleted" and
                            e.get("uri") == url and (not success or e.get("success")),
                            "the backend page")

    def assert_frames(self, run, table):
        """Each (target, cancelled) of `table`: a frame of the page goes to
        the target, and its navigation is cancelled or not."""
        for target, cancelled in table:
            with self.subTest(frame=target):
                run.act("frame", target)
                frame = next(e for e in run.after_action()
                             if e.get("event") == "FrameNavigationStarting")
                self.assertEqual(frame["cancel"], cancelled)

    def failure_text(self, script):
        """The text that a failure script shows: the script is the fixed
        head, a string literal safe in a script (no raw control character
        or line separator), and a semicolon."""
        self.assertTrue(script.startswith(FAILURE_PREFIX), script)
        self.assertTrue(script.endswith(";"), script)
        literal = script[len(FAILURE_PREFIX):-1]
        self.assertIsNone(re.search("[\x00-\x1f\u2028\u2029]", literal), literal)
        return json.loads(literal)

    def start_page_served(self, run):
        return run.wait_log(lambda e: e.get("event") == "NavigationCompleted" and
                            e.get("uri") == START_URL and e.get("success"),
                            "the start page's NavigationCompleted")


class EnvironmentAndStartPage(Base):
    def test_options_start_page_and_nonces(self):
        run = self.start(b"")  # a backend that says nothing
        run.wait_backend()
        env = run.wait_log(lambda e: e.get("call") == "CreateCoreWebView2EnvironmentWithOptions",
                           "the environment")
        arguments = env["options"]["AdditionalBrowserArguments"]
        self.assertEqual(len(BROWSER_ARGUMENTS), 237)
        held = HELD_ARGUMENTS.match(arguments)
        self.assertIsNotNone(held, arguments)
        # The port named is the program's relay, which answers a SOCKS5
        # greeting that offers no authentication.
        with socket.create_connection(("127.0.0.1", int(held.group(1))), timeout=5) as relay:
            relay.sendall(b"\x05\x01\x00")
            self.assertEqual(relay.recv(2), b"\x05\x00")
        self.assertIsNone(env["browser_folder"])
        local = env["local_app_data"]
        self.assertTrue(local)
        self.assertTrue(env["user_data_folder"].lower().startswith(local.lower() + "\\"),
                        f"{env['user_data_folder']!r} is not under {local!r}")
        self.assertEqual(env["apartment"], "sta")

        created = run.wait_log(
            lambda e: e.get("call") in CONTROLLER_CALLS, "the controller")
        self.assertEqual(created["call"], "CreateCoreWebView2ControllerWithOptions")
        self.assertTrue(created["in_private"])
        self.assertEqual(created["parent_title"], "zirorez")

        self.start_page_served(run)
        navigate = run.calls("Navigate")
        self.assertEqual(navigate[0]["uri"], START_URL)
        starting = run.events("NavigationStarting")
        self.assertFalse(starting[0]["cancel"])
        filters = [e["uri"] for e in run.log()
                   if e.get("call", "").startswith("AddWebResourceRequestedFilter")]
        self.assertTrue(filters, "no web resource filter")

        # Two more loads of the start page, one on a path that does not exist.
        run.act("reload")
        run.act("navigate", "http://zirorez.localhost/settings")
        served = run.events("WebResourceRequested")
        self.assertEqual([e["uri"] for e in served],
                         [START_URL, START_URL, "http://zirorez.localhost/settings"])
        with open(START_PAGE, "rb") as f:
            page = f.read()
        nonces = []
        for entry in served:
            response = entry["response"]
            self.assertIsNotNone(response, f"no response for {entry['uri']}")
            self.assertEqual(response["status"], 200)
            headers = {}
            for line in response["headers"].split("\r\n"):
                if line:
                    name, _, value = line.partition(": ")
                    headers[name.lower()] = value
            self.assertTrue(headers.get("content-type", "").startswith("text/html"))
            directives = {}
            for part in headers["content-security-policy"].split(";"):
                words = part.split()
                if words:
                    directives[words[0]] = words[1:]
            style = directives.get("style-src", [])
            nonce_sources = [w for w in style if w.startswith("'nonce-")]
            self.assertEqual(len(nonce_sources), 1, headers["content-security-policy"])
            nonce = nonce_sources[0][len("'nonce-"):-1]
            self.assertRegex(nonce, r"^[A-Za-z0-9+/=_-]{16,}$")
            self.assertEqual({k: [w for w in v if not w.startswith("'nonce-")]
                              for k, v in directives.items()}, POLICY)
            body = base64.b64decode(response["body_base64"])
            self.assertEqual(body, page.replace(b"__ZIROREZ_STYLE_NONCE__", nonce.encode()))
            nonces.append(nonce)
        self.assertEqual(len(set(nonces)), len(nonces), "a nonce was sent twice")

        # Before the hand-over no http address but the start page's is let in.
        for target, cancelled in [("http://127.0.0.1:8765/", True),
                                  ("http://zirorez.localhost/index.html", False)]:
            run.act("navigate", target)
            first = next(e for e in run.after_action() if e.get("event") == "NavigationStarting")
            self.assertEqual(first["cancel"], cancelled, target)
        self.assertEqual(run.calls("ExecuteScript"), [])
        self.assertEqual(len(run.backend_pids()), 1,
                         [command_line(p) for p in run.backend_pids()])
        self.quit_by_menu(run)
        self.assert_no_backend_after_exit(run)


# (case, ZIROREZ_BACKEND or None for the stand-in backend, backend output,
#  the reason expected; a compiled pattern where the system's words decide)
FAILURES = [
    ("empty_variable", "   ", b"", "ZIROREZ_BACKEND is empty"),
    ("program_not_found", "zirorez-no-such-backend-program", b"",
     "The backend did not start: program not found"),
    # The variable is split at white space: the program is "Z:\no".
    ("path_with_space", "Z:\\no such folder\\zirorez-backend.exe", b"",
     re.compile(r"^The backend did not start: \S.* \(os error \d+\)$")),
    ("failure_line", None, b"log line\nZIROREZ_FAILED port 8765 is in use\n",
     "port 8765 is in use"),
    ("failure_line_quoted", None,
     'ZIROREZ_FAILED C:\\data\\"mars".csv\ttab\rcr\u2028é 中 <b>x</b>\r\n'.encode(),
     'C:\\data\\"mars".csv\ttab\rcr\u2028é 中 <b>x</b>'),
    ("empty_reason", None, b"ZIROREZ_FAILED \n", ""),
    ("not_an_address", None, b"ZIROREZ_READY 127.0.0.1:8765\n",
     "The backend gave an address that is not one."),
    ("not_loopback", None, b"ZIROREZ_READY http://localhost:8765\n",
     "The backend is not on this Mac's loopback address."),
    ("https", None, b"ZIROREZ_READY https://127.0.0.1:8765\n",
     "The backend is not on this Mac's loopback address."),
    ("ready_without_address", None, b"ZIROREZ_READY \n",
     "The backend gave an address that is not one."),
    ("scheme_localhost", None, b"ZIROREZ_READY localhost:8765\n",
     "The backend is not on this Mac's loopback address."),
    ("ipv6_loopback", None, b"ZIROREZ_READY http://[::1]:8765\n",
     "The backend is not on this Mac's loopback address."),
    ("invalid_utf8", None, b"\xff\xfe\n", "The backend stopped while starting."),
]


class StartupFailures(Base):
    def check_failure(self, run, reason):
        script = run.wait_log(lambda e: e.get("call") == "ExecuteScript", "the failure script")
        text = self.failure_text(script["script"])
        if isinstance(reason, re.Pattern):
            self.assertRegex(text, reason)
        else:
            self.assertEqual(text, reason)
        self.assertEqual(script["document"], START_URL)
        self.assertTrue(script["loaded"], "the failure script ran before the start page loaded")

    def test_failures(self):
        for case, variable, output, reason in FAILURES:
            with self.subTest(case=case):
                run = self.start(output, backend_env=variable, case=case)
                self.check_failure(run, reason)
                window = run.window()
                request_close(window)
                self.assert_no_backend_after_exit(run)

    def test_backend_stops_while_starting(self):
        # A backend that writes only a log line and ends.
        run = self.start(b"starting\n", backend_exits=True)
        self.check_failure(run, "The backend stopped while starting.")
        request_close(run.window())
        self.assert_no_backend_after_exit(run)

    def test_missing_default_backend(self):
        run = self.start(backend=False)
        expected = ("The app's backend is missing (" +
                    windows_path(run.path("backend", "zirorez-backend.exe")) +
                    "). Reinstall zirorez.")
        self.check_failure(run, expected)
        request_close(run.window())
        self.assert_no_backend_after_exit(run)

    def test_backend_folder_is_a_directory(self):
        run = self.start(backend=False, folders=["backend/zirorez-backend.exe"])
        self.check_failure(run, re.compile(r"^The backend did not start: .+ \(os error \d+\)$"))
        request_close(run.window())
        self.assert_no_backend_after_exit(run)

    def test_backend_page_that_cannot_be_loaded(self):
        # Nobody listens where the ready line points: the runtime's error
        # page is off, and the start page says that the page could not be
        # loaded.
        run = self.start(READY, config={"unreachable": "http://127.0.0.1:8765"})
        failed = run.wait_log(lambda e: e.get("event") == "unreachable", "the failed load")
        self.assertEqual(failed["uri"], BACKEND_URL)
        self.assertFalse(failed["error_page"])
        self.check_failure(run, "The backend's page could not be loaded.")
        self.assertEqual(len([e for e in run.events("unreachable")]), 1)
        request_close(run.window())
        self.assert_no_backend_after_exit(run)

    def test_failure_before_the_start_page_has_loaded(self):
        run = self.start(b"ZIROREZ_FAILED early\n", config={"hold": START_URL})
        run.wait_log(lambda e: e.get("event") == "held", "the held start page")
        run.wait_backend()
        time.sleep(2)  # the failure line has been read by now
        self.assertEqual([c for c in run.calls("ExecuteScript") if not c["loaded"]], [],
                         "a script ran in a page that had not loaded")
        run.act("release")
        self.check_failure(run, "early")
        request_close(run.window())
        self.assert_no_backend_after_exit(run)


READY = b"ZIROREZ_READY http://127.0.0.1:8765\n"
BACKEND_URL = "http://127.0.0.1:8765/"


class HandOver(Base):
    def received(self, run, timeout=PATIENCE):
        """(name, type, bytes) of each file of the one change event that the
        page (the stand-in) saw."""
        change = run.wait_log(lambda e: e.get("event") == "hand-off-change", "the change event",
                              timeout=timeout)
        self.assertEqual(len(run.events("hand-off-change")), 1)
        received = []
        for f in change["files"]:
            with open(run.path(f["file"]), "rb") as data:
                content = data.read()
            self.assertEqual(len(content), f["size"])
            received.append((json.loads(f["name"]), json.loads(f["type"]), content))
        return received

    def test_pieces_assemble_byte_exact(self):
        piece = HAND_OFF_PIECE_BYTES
        files = [("leer.pdf", b""),
                 ("one piece.csv", os.urandom(piece)),
                 ("two pieces.png", os.urandom(2 * piece)),
                 ("one over.zip", os.urandom(piece + 1)),
                 ("zu groß.pdf", b"\0" * (100 * 1024 * 1024 + 1)),
                 ("größte.pdf", os.urandom(100 * 1024 * 1024)),
                 ("last.csv", b"last")]
        run = self.start(READY, extra_files=dict(files),
                         args=["{folder}\\" + name for name, _ in files])
        self.backend_loaded(run)
        received = self.received(run, timeout=600)
        types = {"pdf": "application/pdf", "csv": "text/csv", "png": "image/png",
                 "zip": "application/zip"}
        self.assertEqual([(n, t, len(c)) for n, t, c in received],
                         [(n, types[n.rsplit(".", 1)[1]], len(c)) for n, c in files
                          if n != "zu groß.pdf"])
        self.assertTrue(all(c == dict(files)[n] for n, _, c in received), "bytes differ")
        lengths = [e["length"] for e in run.calls("ExecuteScript")]
        self.assertLessEqual(max(lengths), HAND_OFF_PIECE + HAND_OFF_OVERHEAD)
        request_close(run.window())
        self.assert_no_backend_after_exit(run)

    def test_a_piece_out_of_memory_ends_that_hand_off_only(self):
        # The runtime cannot run the second piece: the page gets no files,
        # is told to let go of what it has, and the program goes on.
        run = self.start(READY, config={"script": "out-of-memory:2"},
                         extra_files={"statement.pdf": os.urandom(3 * HAND_OFF_PIECE_BYTES)},
                         args=["{folder}\\statement.pdf"])
        self.backend_loaded(run)
        abandon = run.wait_log(lambda e: e.get("call") == "ExecuteScript" and
                               e.get("script", "").startswith("(function(){delete window["),
                               "the hand-off given up")
        self.assertEqual(abandon["answer"], "S_OK")
        scripts = run.calls("ExecuteScript")
        self.assertEqual([e["answer"] for e in scripts], ["S_OK", "E_OUTOFMEMORY", "S_OK"])
        self.assertEqual(run.events("hand-off-change"), [])
        run.act("navigate", BACKEND_URL + "after")
        completed = [e for e in run.after_action() if e.get("event") == "NavigationCompleted"]
        self.assertTrue(completed and completed[-1]["success"])
        self.assertIsNone(run.process.poll())
        request_close(run.window())
        self.assert_no_backend_after_exit(run)
        self.assertEqual(run.process.returncode, 0)

    def backend_loaded(self, run):
        return run.wait_log(lambda e: e.get("event") == "NavigationCompleted" and
                            e.get("uri", "").startswith("http://127.0.0.1:8765") and
                            e.get("success"), "the backend page's NavigationCompleted")

    def test_ready_line_and_hand_off(self):
        files = [("relevé de compte 2024.PDF", b"%PDF-1.4 \x00\xff binary"),
                 ("扫描 Ärger.Jpeg", b"\xff\xd8\xff\xe0 jpeg"),
                 ("leer.csv", b""),
                 ("archive.tar.gz", b"plain text\n")]
        given = [f[0] for f in files] + [files[0][0]]
        args = ["{folder}\\" + name for name in given[:2]] + ["--no-such-file", "{folder}"] + \
               ["{folder}\\" + name for name in given[2:]]
        run = self.start(b"log\nZIROREZ_READY   HTTP://127.1:8765   \r\n",
                         extra_files=dict(files), args=args)
        navigate = run.wait_log(lambda e: e.get("call") == "Navigate" and e["uri"] != START_URL,
                                "the navigation to the backend")
        self.assertEqual(navigate["uri"], BACKEND_URL)
        starting = run.wait_log(lambda e: e.get("event") == "NavigationStarting" and
                                e.get("uri") == BACKEND_URL, "the backend's NavigationStarting")
        self.assertFalse(starting["cancel"])
        completed = self.backend_loaded(run)
        script = run.wait_log(lambda e: e.get("call") == "ExecuteScript", "the hand-off script")
        entries = run.log()
        self.assertGreater(entries.index(script), entries.index(completed),
                           "the hand-off came before the backend page had loaded")
        self.assertEqual(script["document"], BACKEND_URL)
        self.assertTrue(script["loaded"])
        contents = dict(files)
        expected = []
        for name in given:
            stem, dot, extension = name.rpartition(".")
            media = MEDIA_TYPES.get(extension.lower(), "application/octet-stream") \
                if dot and stem else "application/octet-stream"
            expected.append((name, media, contents[name]))
        self.assertEqual(self.received(run), expected)
        # The small files went in one evaluation.
        self.assertEqual(len(run.calls("ExecuteScript")), 1)
        # A reload of the backend's page hands nothing off again.
        run.act("reload")
        self.assertEqual(len(run.calls("ExecuteScript")), 1)
        request_close(run.window())
        self.assert_no_backend_after_exit(run)


class SingleInstance(Base):
    """A later zirorez.exe hands its files to the running one and ends."""

    def later(self, run, args, cwd):
        """Another start of the same zirorez.exe, from `cwd`, whose own
        backend (which must never start) would write `later.out.pid`."""
        env = dict(os.environ)
        env.update(WINEPREFIX=PREFIX, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        env["ZIROREZ_BACKEND"] = (windows_path(run.path("standin-backend.exe")) + " " +
                                  windows_path(run.path("later.out")))
        return subprocess.Popen(["wine", run.path("zirorez.exe"), *args], env=env, cwd=cwd,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wait_later(self, process):
        try:
            return process.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise AssertionError("the later zirorez.exe did not end") from None

    def test_a_later_start_hands_its_file_to_the_running_window(self):
        run = self.start(READY)
        HandOver.backend_loaded(self, run)
        run.act("minimize")
        elsewhere = tempfile.mkdtemp(prefix="zirorez-wv2-elsewhere-")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        content = bytes(range(256)) + b"\r\n"
        with open(os.path.join(elsewhere, "relevé März.csv"), "wb") as f:
            f.write(content)
        later = self.later(run, ["relevé März.csv", "missing.csv"], elsewhere)
        self.assertEqual(self.wait_later(later), 0)
        self.assertEqual(HandOver.received(self, run),
                         [("relevé März.csv", "text/csv", content)])
        # No backend of its own, and the window came back to the front.
        self.assertFalse(os.path.exists(run.path("later.out.pid")))
        self.assertEqual(len(run.backend_pids()), 1)
        run.act("window")
        probe = [e for e in run.after_action() if e.get("event") == "window"][-1]
        self.assertFalse(probe["iconic"])
        self.assertTrue(probe["foreground"])
        # A later start with no file only brings the window forward.
        scripts = len(run.calls("ExecuteScript"))
        self.assertEqual(self.wait_later(self.later(run, [], elsewhere)), 0)
        self.assertEqual(len(run.calls("ExecuteScript")), scripts)
        self.assertEqual(len(run.events("hand-off-change")), 1)
        request_close(run.window())
        self.assert_no_backend_after_exit(run)

    def test_a_later_start_starts_an_ended_backend_again(self):
        run = self.start(READY)
        HandOver.backend_loaded(self, run)
        run.wait_backend()
        [old] = run.backend_pids()
        os.kill(old, signal.SIGKILL)
        run.wait_log(lambda e: e.get("call") == "ExecuteScript" and
                     "has stopped." in e.get("script", ""), "the stopped notice")
        os.remove(run.script + ".pid")
        with open(run.path("april.csv"), "wb") as f:
            f.write(b"date,amount\r\n2024-04-30,-3.20\r\n")
        later = self.later(run, ["april.csv"], run.folder)
        self.assertEqual(self.wait_later(later), 0)
        # A new backend, as the first was started, and its page with the file.
        run.wait_backend()
        self.assertNotIn(old, run.backend_pids())
        self.assertEqual(len(run.backend_pids()), 1)
        self.assertEqual(HandOver.received(self, run),
                         [("april.csv", "text/csv", b"date,amount\r\n2024-04-30,-3.20\r\n")])
        loads = [e for e in run.events("NavigationCompleted")
                 if e.get("uri") == BACKEND_URL and e.get("success")]
        self.assertEqual(len(loads), 2)
        self.assertFalse(os.path.exists(run.path("later.out.pid")))
        self.assertEqual(len(windows_named("^zirorez$")), 1)
        request_close(run.window())
        self.assert_no_backend_after_exit(run)

    def test_three_starts_at_once_are_one_hand_off(self):
        # The backend's page stays loading until released: the three files
        # wait with the launch's own for its first load.
        run = self.start(READY, config={"hold": "http://127.0.0.1:8765"},
                         extra_files={"own.csv": b"own"}, args=["{folder}\\own.csv"])
        run.wait_log(lambda e: e.get("event") == "NavigationStarting" and
                     e.get("uri") == BACKEND_URL, "the backend's NavigationStarting")
        names = ["one.csv", "two.csv", "three.csv"]
        for name in names:
            with open(run.path(name), "wb") as f:
                f.write(name.encode())
        later = [self.later(run, [name], run.folder) for name in names]
        self.assertEqual([self.wait_later(p) for p in later], [0, 0, 0])
        self.assertEqual(run.calls("ExecuteScript"), [])
        run.act("release")
        # One change event: the launch's own file first, then the three in
        # the order they came, which the test does not fix.
        received = HandOver.received(self, run)
        self.assertEqual(received[0], ("own.csv", "text/csv", b"own"))
        self.assertEqual(sorted(received[1:]),
                         sorted((n, "text/csv", n.encode()) for n in names))
        self.assertFalse(os.path.exists(run.path("later.out.pid")))
        self.assertEqual(len(run.backend_pids()), 1)
        request_close(run.window())
        self.assert_no_backend_after_exit(run)


# (page action, fields, whether the navigation is cancelled), with the
# backend origin http://127.0.0.1:8765 recorded.
NAVIGATIONS = [
    ("navigate", ["http://127.0.0.1:8765/reports?id=3#top"], False),
    ("navigate", ["http://user:secret@127.0.0.1:8765/x"], False),
    ("navigate", ["http://127.0.0.1:8766/"], True),
    ("navigate", ["http://localhost:8765/"], True),
    ("navigate", ["https://127.0.0.1:8765/"], True),
    ("navigate", ["file:///C:/windows/win.ini"], True),
    ("navigate", ["mailto:someone@example.com"], True),
    # The start page has gone for good once the backend's page was shown.
    ("navigate", ["http://zirorez.localhost/index.html"], True),
    ("navigate", ["http://zirorez.localhost:8080/index.html"], True),
    ("navigate", ["https://zirorez.localhost/index.html"], True),
    ("navigate", ["data:text/html,<p>x</p>"], False),
    ("navigate", ["about:blank"], False),
    ("navigate", ["blob:http://127.0.0.1:8765/5b2c-11ee"], False),
    ("navigate", ["http://127.0.0.1:8765/back"], False),
    # A redirect: the second NavigationStarting is asked again.
    ("redirect", ["http://127.0.0.1:8765/go", "https://example.com/"], True),
    ("redirect", ["http://127.0.0.1:8765/go", "http://127.0.0.1:8765/there"], False),
    ("redirect", ["http://127.0.0.1:8765/go", "http://127.0.0.1:8766/"], True),
]


class Navigation(Base):
    def test_policy_table(self):
        run = self.start(READY)
        self.backend_page(run)
        for verb, fields, cancelled in NAVIGATIONS:
            with self.subTest(action=verb, fields=fields):
                run.act(verb, *fields)
                starts = [e for e in run.after_action() if e.get("event") == "NavigationStarting"]
                self.assertTrue(starts)
                self.assertEqual(starts[-1]["uri"], fields[-1])
                self.assertEqual(starts[-1]["cancel"], cancelled)
                if verb == "redirect":
                    self.assertEqual(len(starts), 2)
                    self.assertTrue(starts[1]["redirected"])
                    self.assertFalse(starts[0]["cancel"])
                completed = [e for e in run.after_action()
                             if e.get("event") == "NavigationCompleted"]
                self.assertEqual(completed[-1]["success"], not cancelled)
        # New windows are never opened.
        for target in ["http://127.0.0.1:8765/popup", "https://example.com/"]:
            with self.subTest(new_window=target):
                run.act("new-window", target)
                asked = next(e for e in run.after_action()
                             if e.get("event") == "NewWindowRequested")
                self.assertGreaterEqual(asked["handlers"], 1)
                self.assertFalse(asked["opened"])
                self.assertTrue(asked["handled"])
                self.assertFalse(asked["new_window_set"])
        self.assertEqual(run.calls("ExecuteScript"), [])
        request_close(run.window())
        self.assert_no_backend_after_exit(run)

    def test_frame_navigations_follow_the_page_rule(self):
        # A frame of the backend's page may load from the backend, and from
        # nowhere else: the program works offline, so no frame reaches out.
        run = self.start(READY)
        self.backend_page(run)
        self.assert_frames(run, [("https://example.com/embed", True),
                                 ("http://127.0.0.1:9999/frame", True),
                                 ("http://127.0.0.1:8765/frame", False),
                                 ("data:text/html,<p>x</p>", False)])
        request_close(run.window())
        self.assert_no_backend_after_exit(run)

    def test_second_ready_line_on_another_origin_asks_for_nothing(self):
        # The policy would refuse it, and asking alone would cancel the first
        # page's load. The failure line after it shows that it was read. Both
        # come once the backend's page is shown.
        run = self.start(READY, backend_more=True)
        self.backend_page(run, success=True)
        with open(run.script + ".more.part", "wb") as f:
            f.write(b"ZIROREZ_READY http://127.0.0.1:9999/\nZIROREZ_FAILED read on\n")
        os.replace(run.script + ".more.part", run.script + ".more")
        run.wait_log(lambda e: e.get("call") == "ExecuteScript" and
                     "read on" in e.get("script", ""), "the line after the second ready line")
        self.assertEqual([e["uri"] for e in run.calls("Navigate")], [START_URL, BACKEND_URL])
        self.assertEqual([e for e in run.events("NavigationStarting")
                          if "9999" in e.get("uri", "")], [])
        request_close(run.window())
        self.assert_no_backend_after_exit(run)


# WebView2.h's numbers: resource contexts, and request source kinds.
STYLESHEET, IMAGE, MEDIA, FONT, SCRIPT, XHR, FETCH, EVENT_SOURCE, PING = 2, 3, 4, 5, 6, 7, 8, 10, 14
DOCUMENT, SHARED_WORKER, SERVICE_WORKER = 1, 2, 4

# (address, resource context, source kind, HTTP status of the program's
# answer: None when the request goes on past it), with the backend
# origin http://127.0.0.1:8765 recorded.
REQUESTS = [
    ("http://127.0.0.1:8765/data.json", FETCH, DOCUMENT, None),
    ("http://127.0.0.1:8765/logo.png", IMAGE, SERVICE_WORKER, None),
    ("http://zirorez.localhost/index.html", STYLESHEET, DOCUMENT, 200),
    ("http://127.0.0.1:8766/pixel.png", IMAGE, DOCUMENT, 403),
    ("https://127.0.0.1:8765/data.json", XHR, DOCUMENT, 403),
    ("http://localhost:8765/events", EVENT_SOURCE, DOCUMENT, 403),
    ("https://statements.example/upload", FETCH, SERVICE_WORKER, 403),
    ("http://statements.example/beacon", PING, SHARED_WORKER, 403),
    ("http://statements.example/font.woff2", FONT, DOCUMENT, 403),
    ("http://statements.example/app.js", SCRIPT, DOCUMENT, 403),
    ("http://statements.example/clip.mp4", MEDIA, DOCUMENT, 403),
]


class Reach(Base):
    def request(self, run, uri, context, kind):
        """Plays a request of the page; returns the program's answer and the
        connections that the request then went on to make: through the
        program's relay (the "proxy" entries), as there are no others."""
        run.act("request", uri, str(context), str(kind))
        entries = run.after_action()
        raised = [e for e in entries if e.get("event") == "WebResourceRequested"]
        self.assertEqual(len(raised), 1, f"{uri} was not put to the program")
        self.assertEqual([e for e in entries if e.get("event") == "network"], [])
        return raised[0]["response"], [e for e in entries if e.get("event") == "proxy"]

    def test_every_request_is_put_to_the_reach(self):
        run = self.start(READY)
        self.backend_page(run)
        entries = run.log()
        kinds = [i for i, e in enumerate(entries)
                 if e.get("call") == "AddWebResourceRequestedFilterWithRequestSourceKinds"]
        self.assertEqual(len(kinds), 1)
        registered = entries[kinds[0]]
        self.assertEqual((registered["uri"], registered["context"], registered["source_kinds"]),
                         ("*", 0, -1))
        first_navigation = next(i for i, e in enumerate(entries) if e.get("call") == "Navigate")
        self.assertLess(kinds[0], first_navigation)
        for uri, context, kind, status in REQUESTS:
            with self.subTest(uri=uri, context=context, kind=kind):
                response, proxied = self.request(run, uri, context, kind)
                if status is None:
                    self.assertIsNone(response)
                    self.assertTrue(proxied)
                else:
                    self.assertEqual(response["status"], status)
                    self.assertFalse(proxied)
                    if status == 403:
                        self.assertEqual(response["body_base64"], "")
        request_close(run.window())
        self.assert_no_backend_after_exit(run)

    def test_runtime_without_source_kinds(self):
        # Its filter shows the requests of the main frame and of frames of
        # the same origin only; no frame may get another origin by its
        # address (a data: document), and the rest is held as before.
        run = self.start(READY, config={"webview": "no-source-kinds"})
        self.backend_page(run)
        self.assertEqual([(c["uri"], c["context"]) for c in
                          run.calls("AddWebResourceRequestedFilter") if c["uri"] == "*"],
                         [("*", 0)])
        self.assertEqual(run.calls("AddWebResourceRequestedFilterWithRequestSourceKinds"), [])
        response, proxied = self.request(run, "https://statements.example/upload", FETCH,
                                         DOCUMENT)
        self.assertEqual(response["status"], 403)
        self.assertFalse(proxied)
        # What the runtime does not show: a data: frame's request.
        run.act("request", "https://statements.example/pixel.png", str(IMAGE), str(DOCUMENT),
                "null")
        self.assertEqual([e for e in run.after_action()
                          if e.get("event") == "WebResourceRequested"], [])
        self.assert_frames(run, [("data:text/html,<img src=https://statements.example/>", True),
                                 ("http://127.0.0.1:8765/frame", False),
                                 ("about:blank", False),
                                 ("blob:http://127.0.0.1:8765/5b2c-11ee", False),
                                 ("https://statements.example/", True)])
        request_close(run.window())
        self.assert_no_backend_after_exit(run)

    def test_connections_reach_the_backend_and_nothing_else(self):
        # The runtime shows the program no WebSocket connection: every
        # connection goes through the program's relay, local and link-local
        # addresses too, and the relay carries on only those to the
        # backend's port. Two real listeners: the backend's, which answers,
        # and another program's on this machine, which nobody reaches.
        with Listener() as backend, Listener() as other:
            run = self.start(b"ZIROREZ_READY http://127.0.0.1:%d\n" % backend.port)
            self.backend_page(run, f"http://127.0.0.1:{backend.port}/")
            for uri, reply in [(f"ws://127.0.0.1:{backend.port}/events", 0),
                               (f"ws://127.0.0.1:{other.port}/", 2),
                               ("wss://statements.example/feed", 2),
                               ("ws://203.0.113.7:8765/", 2),
                               ("ws://[2001:db8::1]/", 2),
                               (f"ws://localhost:{backend.port}/", 2),
                               (f"ws://zirorez.localhost:{backend.port}/", 2),
                               (f"ws://127.0.0.2:{backend.port}/", 2),
                               (f"ws://[::1]:{backend.port}/", 2),
                               ("ws://169.254.169.254/", 2),
                               ("ws://[fe80::1]:631/", 2)]:
                with self.subTest(uri=uri):
                    run.act("websocket", uri)
                    entries = run.after_action()
                    self.assertEqual([e for e in entries if e.get("event") == "network"], [])
                    proxied = [e for e in entries if e.get("event") == "proxy"]
                    self.assertEqual([e["reply"] for e in proxied], [reply])
                    if reply == 0:
                        self.assertEqual(proxied[0]["answer"], "HTTP/1.1 101 Switching Protocols")
            # The backend's page still reaches its backend, through the relay.
            response, proxied = self.request(run, f"http://127.0.0.1:{backend.port}/data.json",
                                             FETCH, DOCUMENT)
            self.assertIsNone(response)
            self.assertEqual([(e["reply"], e["answer"]) for e in proxied],
                             [(0, "HTTP/1.1 200 OK")])
            self.assertEqual(backend.requests, [b"GET /events HTTP/1.1", b"GET /data.json HTTP/1.1"])
            self.assertEqual(other.requests, [])
            self.assertEqual(other.connections, 0)
            request_close(run.window())
            self.assert_no_backend_after_exit(run)

    def test_webrtc_sends_nothing(self):
        # No STUN or UDP TURN packet, no lookup of a server's name; TURN
        # over TCP goes to the relay, which refuses it.
        run = self.start(READY)
        self.backend_page(run)
        for server, proxied in [("stun:stun.statements.example:3478", False),
                                ("stun:203.0.113.7:3478", False),
                                ("turn:turn.statements.example:3478?transport=udp", False),
                                ("turn:turn.statements.example:3478?transport=tcp", True),
                                ("turns:turn.statements.example:5349", True),
                                ("turn:169.254.1.1:3478?transport=tcp", True)]:
            with self.subTest(server=server):
                run.act("webrtc", server)
                entries = run.after_action()
                self.assertEqual([e for e in entries if e.get("event") in ("network", "lookup")],
                                 [])
                self.assertEqual([e["reply"] for e in entries if e.get("event") == "proxy"],
                                 [2] if proxied else [])
        request_close(run.window())
        self.assert_no_backend_after_exit(run)

    def test_before_the_hand_over_only_the_start_page_is_reached(self):
        run = self.start(b"")
        self.start_page_served(run)
        response, proxied = self.request(run, "http://127.0.0.1:8765/data.json", FETCH, DOCUMENT)
        self.assertEqual(response["status"], 403)
        self.assertFalse(proxied)
        response, proxied = self.request(run, "http://zirorez.localhost/index.html", STYLESHEET,
                                         DOCUMENT)
        self.assertEqual(response["status"], 200)
        request_close(run.window())
        self.assert_no_backend_after_exit(run)


class Downloads(Base):
    def download(self, run, proposed):
        line = "\t".join(["download", "http://127.0.0.1:8765/export", proposed])
        with open(run.path("standin-actions.txt"), "a", encoding="utf-8") as f:
            f.write(line + "\n")
        run.actions += 1

    def finished(self, run, proposed):
        answer = run.wait_log(lambda e: e.get("event") == "DownloadStarting" and
                              e.get("proposed") == proposed, "the download's answer")
        # The end of the download, with the file written or not.
        run.wait_log(lambda e: e.get("event") == "DownloadStateChanged-handled" and
                     e.get("proposed") == proposed, "the download's end")
        return answer

    def test_save_dialog(self):
        run = self.start(READY, folders=["chosen"])
        self.backend_page(run)
        # A folder that does not exist: only the name counts.
        proposed = windows_path(run.path("proposed", "statement-2024.csv"))

        # The folder typed in front of the name box's text: the download goes
        # to that folder under the proposed name, so the box held that name.
        folder = windows_path(run.path("chosen")) + "\\"
        self.download(run, proposed)
        dialog = run.window("Save the export")
        xdotool("windowfocus", "--sync", dialog)
        xdotool("key", "--clearmodifiers", "Home")
        xdotool("type", "--delay", "20", folder)
        xdotool("key", "--clearmodifiers", "Return")
        answer = self.finished(run, proposed)
        self.assertFalse(answer["cancel"])
        self.assertTrue(answer["handled"])
        self.assertEqual(answer["result_path"], folder + "statement-2024.csv")
        self.assertGreaterEqual(answer["state_handlers"], 1)
        with open(run.path("chosen", "statement-2024.csv"), "rb") as f:
            self.assertTrue(f.read())

        # Another name typed in: the download goes exactly there.
        chosen = windows_path(run.path("chosen", "my-export"))
        self.download(run, proposed + "2")
        dialog = run.window("Save the export")
        xdotool("windowfocus", "--sync", dialog)
        xdotool("key", "--clearmodifiers", "ctrl+a")
        xdotool("type", "--delay", "20", chosen)
        xdotool("key", "--clearmodifiers", "Return")
        answer = self.finished(run, proposed + "2")
        self.assertFalse(answer["cancel"])
        self.assertEqual(answer["result_path"], chosen)
        with open(run.path("chosen", "my-export"), "rb") as f:
            self.assertTrue(f.read())

        # Escape cancels.
        self.download(run, proposed + "3")
        dialog = run.window("Save the export")
        xdotool("windowfocus", "--sync", dialog)
        xdotool("key", "--clearmodifiers", "Escape")
        answer = self.finished(run, proposed + "3")
        self.assertTrue(answer["cancel"])
        self.assertFalse(answer["handled"])
        request_close(run.window())
        self.assert_no_backend_after_exit(run)

    def test_a_write_that_fails_is_told_and_leaves_nothing(self):
        if os.geteuid() != 0:
            self.skipTest("mounting the full disk needs root")
        run = self.start(READY)
        full = mount_tmpfs(self, run.path("full"), "size=256k", full=True)
        self.backend_page(run)
        main = run.window()
        proposed = windows_path(run.path("proposed", "export.csv"))
        self.download(run, proposed)
        dialog = run.window("Save the export")
        xdotool("windowfocus", "--sync", dialog)
        xdotool("key", "--clearmodifiers", "ctrl+a")
        xdotool("type", "--delay", "20", windows_path(os.path.join(full, "export.csv")))
        xdotool("key", "--clearmodifiers", "Return")
        answer = self.finished(run, proposed)
        self.assertFalse(answer["cancel"])
        end = [e for e in run.events("DownloadStateChanged") if e.get("uri")][-1]
        self.assertEqual(end["state"], 1)  # COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED
        self.assertEqual(end["reason"], 3)  # COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE
        [cancel] = run.calls("Cancel")
        self.assertTrue(cancel["partial_removed"])
        handled = run.events("DownloadStateChanged-handled")[-1]
        self.assertFalse(handled["partial_left"])
        self.assertEqual(os.listdir(full), ["filler"])
        # The message box, owned by the main window.
        box = wait_until(lambda: [w for w in windows_named("^zirorez$") if w != main],
                         what="the message box")[0]
        owner = subprocess.run(["xprop", "-id", str(box), "WM_TRANSIENT_FOR"],
                               capture_output=True, text=True).stdout
        self.assertEqual(int(re.search(r"window id # (0x[0-9a-f]+)", owner).group(1), 16), main)
        xdotool("windowfocus", "--sync", box)
        xdotool("key", "--clearmodifiers", "Return")
        wait_until(lambda: windows_named("^zirorez$") == [main], what="the box to close")
        request_close(main)
        self.assert_no_backend_after_exit(run)


class PageAsks(Base):
    """What the page gets when it asks for more than pages: the runtime's
    permission requests (answered as on Linux, by the page policy), full
    screen (the window covers its monitor without its menu bar while it
    lasts) and a PDF in the runtime's own viewer."""

    # COREWEBVIEW2_PERMISSION_KIND's values, and the state the program must
    # set: 1 ALLOW, 2 DENY (0, DEFAULT, would show the runtime's prompt).
    PERMISSIONS = [("unknown", 0, 2), ("microphone", 1, 2), ("camera", 2, 2),
                   ("geolocation", 3, 2), ("notifications", 4, 2), ("other sensors", 5, 2),
                   ("clipboard read", 6, 2), ("automatic downloads", 7, 1),
                   ("file read write", 8, 2), ("local fonts", 10, 2),
                   ("window management", 12, 2), ("persistent storage", 13, 2),
                   ("a kind of a later runtime", 99, 2)]

    def test_permissions_full_screen_and_the_pdf_viewer(self):
        self.seen = []
        run = self.start(READY)
        self.backend_page(run)
        for name, kind, state in self.PERMISSIONS:
            with self.subTest(permission=name):
                run.act("permission", str(kind))
                asked = [e for e in run.after_action() if e.get("event") == "PermissionRequested"]
                self.assertEqual([(e["state"], e["prompt"]) for e in asked], [(state, False)])

        run.act("window")
        before = [e for e in run.after_action() if e.get("event") == "window"][0]
        self.assertTrue(before["menu_bar"])
        run.act("full-screen", "1")
        run.act("window")
        full = [e for e in run.after_action() if e.get("event") == "window"][0]
        self.assertEqual((full["window"], full["menu_bar"]), (full["monitor"], False))
        run.act("full-screen", "0")
        run.act("window")
        after = [e for e in run.after_action() if e.get("event") == "window"][0]
        self.assertEqual((after["window"], after["menu_bar"]), (before["window"], True))

        # The PDF is the page's own request and goes to the backend; the
        # viewer's resources never reach the program's filter, so nothing of
        # the viewer is refused. A link in the PDF to another origin is a
        # navigation like any (the runtime raises NavigationStarting for it:
        # its feedback tracker, MicrosoftEdge/WebView2Feedback #239).
        pdf = BACKEND_URL + "statement.pdf"
        run.act("pdf", pdf)
        entries = run.after_action()
        starting = [e for e in entries if e.get("event") == "NavigationStarting"]
        self.assertEqual([(e["uri"], e["cancel"]) for e in starting], [(pdf, False)])
        requested = [e for e in entries if e.get("event") == "WebResourceRequested"]
        self.assertEqual([(e["uri"], e["response"]) for e in requested], [(pdf, None)])
        viewer = [e for e in entries if e.get("event") == "viewer-resource"]
        self.assertEqual(len(viewer), 2)
        self.assertFalse(any(e["answered_by_program"] for e in viewer))
        run.act("navigate", "http://127.0.0.1:8766/linked")
        self.assertEqual([e["cancel"] for e in run.after_action()
                          if e.get("event") == "NavigationStarting"], [True])
        # From the PDF, back to the page and forward again: Alt+Left and
        # Alt+Right, the keyboard's Back and Forward keys, each a history
        # navigation through the navigation hook; the page sees none of them.
        for combo, uri in [("alt+left", BACKEND_URL), ("alt+right", pdf),
                           ("browserback", BACKEND_URL), ("browserforward", pdf)]:
            with self.subTest(key=combo):
                run.act("key", combo)
                keys = [e for e in run.after_action() if e.get("event") == "AcceleratorKeyPressed"
                        and e["kind"] in ("key_down", "system_key_down")]
                self.assertTrue(keys[-1]["handled"])
                started = run.wait_log(
                    lambda e: e.get("event") == "NavigationStarting" and e.get("uri") == uri and
                    e.get("kind") == "back_or_forward" and e not in self.seen, f"{combo} to {uri}")
                self.seen.append(started)
                self.assertFalse(started["cancel"])
        request_close(run.window())
        self.assert_no_backend_after_exit(run)


class Shutdown(Base):
    def test_quit_from_the_menu(self):
        run = self.start(READY)
        run.wait_backend()
        self.assertEqual(len(run.backend_pids()), 1,
                         [command_line(p) for p in run.backend_pids()])
        self.quit_by_menu(run)
        self.assert_no_backend_after_exit(run)

    def test_closing_the_window(self):
        run = self.start(READY)
        run.wait_backend()
        self.assertEqual(len(run.backend_pids()), 1)
        request_close(run.window())
        self.assert_no_backend_after_exit(run)

    def fatal_box(self, run, main_window_made):
        """The program's message box, answered with Return; then the program
        ends. Its main window, where one was made, may still be closing, so
        every window of that title is answered until the program has ended.
        The backend starts while the window is made: by the time the box
        shows, it has been stopped."""
        box = run.window()
        if not main_window_made:
            # The only window is the box, far smaller than the main window.
            values = dict(re.findall(r"(\w+)=(-?\d+)",
                                     xdotool("getwindowgeometry", "--shell", box)))
            self.assertLess(int(values["WIDTH"]), 900)
        self.assertIsNone(run.process.poll())
        # Asked to stop, the backend has up to 3 s to end before it is
        # ended (Wine does not deliver the request to it).
        self.assertEqual(left_after_wine_exit(os.path.basename(run.script), seconds=8.0), [],
                         "a backend runs while the box is shown")
        deadline = time.monotonic() + PATIENCE
        while run.process.poll() is None and time.monotonic() < deadline:
            for window in windows_named("^zirorez$"):
                xdotool("windowfocus", "--sync", window, check=False)
                xdotool("key", "--clearmodifiers", "Return", check=False)
            time.sleep(0.5)
        run.wait_exit(timeout=5)
        self.assertNotEqual(run.process.returncode, 0)
        self.assertEqual(run.backend_pids(), [])
        return run.process.stderr.read().decode("utf-8", "replace")

    def test_render_process_ends(self):
        # Only the page's process has gone: the window loads the page again
        # and the program goes on with its backend.
        run = self.start(READY)
        self.backend_page(run)
        run.act("render-exited")
        failed = next(e for e in run.after_action() if e.get("event") == "ProcessFailed")
        self.assertGreaterEqual(failed["handlers"], 1)
        run.wait_log(lambda e: e.get("event") == "NavigationStarting" and
                     e.get("uri") == BACKEND_URL and e.get("kind") == "reload",
                     "the backend page's reload")
        wait_until(lambda: len([e for e in run.events("NavigationCompleted")
                                if e.get("uri") == BACKEND_URL and e.get("success")]) == 2,
                   what="the backend page loaded again")
        self.assertEqual(len(run.calls("Reload")), 1)
        self.assertIsNone(run.process.poll(), "zirorez.exe ended")
        self.assertEqual(len(run.backend_pids()), 1)
        request_close(run.window())
        self.assertEqual(run.wait_exit(), 0)
        self.assert_no_backend_after_exit(run)

    def test_render_process_ends_twice_in_a_short_time(self):
        # Reloaded once; the second end soon after gives the page up: the
        # start page says so, and no third load comes.
        run = self.start(READY)
        self.backend_page(run)
        run.act("render-exited")
        wait_until(lambda: len([e for e in run.events("NavigationCompleted")
                                if e.get("uri") == BACKEND_URL and e.get("success")]) == 2,
                   what="the backend page loaded again")
        run.act("render-exited")
        script = run.wait_log(lambda e: e.get("call") == "ExecuteScript" and
                              "has stopped." in e.get("script", ""), "the stopped notice")
        self.assertEqual(script["document"], START_URL)
        self.assertIn("The page stopped working twice in a short time.", script["script"])
        time.sleep(2)
        self.assertEqual(len(run.calls("Reload")), 1)
        self.assertEqual(len([e for e in run.events("NavigationStarting")
                              if e.get("uri") == BACKEND_URL]), 2)
        request_close(run.window())
        self.assert_no_backend_after_exit(run)

    def test_browser_process_ends(self):
        # The program tells the user in a box and ends; its backend with it.
        run = self.start(READY)
        self.backend_page(run)
        run.wait_backend()
        self.assertEqual(len(run.backend_pids()), 1)
        run.act("browser-exited")
        failed = next(e for e in run.after_action() if e.get("event") == "ProcessFailed")
        self.assertGreaterEqual(failed["handlers"], 1)
        deadline = time.monotonic() + PATIENCE
        while run.process.poll() is None and time.monotonic() < deadline:
            for window in windows_named("^zirorez$"):
                xdotool("windowfocus", "--sync", window, check=False)
                xdotool("key", "--clearmodifiers", "Return", check=False)
            time.sleep(0.5)
        self.assert_no_backend_after_exit(run)

    def test_failed_webview_creation(self):
        run = self.start(READY, config={"controller": "fail"})
        run.wait_log(lambda e: e.get("event") == "ControllerCreated", "the failed controller")
        self.assertTrue(self.fatal_box(run, main_window_made=True).strip())

    def test_data_folder_cannot_be_made(self):
        # The user is told which folder, and no backend is started.
        run = self.start(READY, config={"environment": "access-denied"})
        made = run.wait_log(lambda e: e.get("call") == "CreateCoreWebView2EnvironmentWithOptions",
                            "the environment")
        message = self.fatal_box(run, main_window_made=True)
        self.assertIn(made["user_data_folder"], message)
        self.assertEqual([e for e in run.log() if e.get("call") in CONTROLLER_CALLS], [])

    def test_missing_runtime(self):
        run = self.start(READY, config={"environment": "missing"})
        run.wait_log(lambda e: e.get("answer") == "no runtime", "the loader's answer")
        message = self.fatal_box(run, main_window_made=False)
        self.assertIn("WebView2 Runtime", message)
        # The runtime is looked for before any window shows.
        asked = run.wait_log(lambda e: e.get("answer") == "no runtime", "the loader's answer")
        self.assertEqual(asked["windows"], [])
        self.assertEqual([e for e in run.log()
                          if e.get("call") in CONTROLLER_CALLS], [])


# What survives of the webview's own context menu, by what was right-clicked
# ("-" a separator); an empty menu is not shown at all.
CONTEXT_MENUS = [
    ("page", []),
    ("link", []),
    ("image", ["copyImage"]),
    ("selection", ["copy"]),
    ("editable", ["emoji", "-", "undo", "redo", "-", "cut", "copy", "paste",
                  "pasteAsPlainText", "selectAll", "-", "spellCheck"]),
]

# The settings the webview runs with (the rest keep the runtime's defaults).
SETTINGS = {"IsSwipeNavigationEnabled": False, "AreBrowserAcceleratorKeysEnabled": False,
            "IsStatusBarEnabled": False, "AreDevToolsEnabled": False,
            "IsZoomControlEnabled": True, "AreDefaultContextMenusEnabled": True,
            "IsWebMessageEnabled": False, "AreHostObjectsAllowed": False}

# History navigations (the mouse's back button, a swipe, history.back()) as
# the runtime raises them, in order from the backend's page:
# (action, the address it goes to, whether it is cancelled).
HISTORY = [
    ("back", START_URL, True),  # the start page has gone for good
    ("navigate", BACKEND_URL + "reports", False),
    ("back", BACKEND_URL, False),  # between the backend's own pages
    ("forward", BACKEND_URL + "reports", False),
    ("back", BACKEND_URL, False),
    ("back", START_URL, True),
]


class HungPage(Base):
    HUNG_TITLE = "^Page not responding$"

    def answer(self, key):
        """Answers the question about the hung page with `key`, as a person
        does after clicking into it; returns once it has closed."""
        dialog = wait_until(lambda: windows_named(self.HUNG_TITLE), what="the question")[0]
        xdotool("windowfocus", "--sync", dialog, check=False)
        xdotool("key", "--clearmodifiers", key)
        wait_until(lambda: not windows_named(self.HUNG_TITLE), what="the question to close")

    def test_wait_then_reload_drops_the_waiting_hand_off(self):
        # The page hangs in the hand-off's first piece; the next waits
        # behind it.
        run = self.start(READY, config={"script": "hung"},
                         extra_files={"statement.pdf": os.urandom(3 * HAND_OFF_PIECE_BYTES)},
                         args=["{folder}\\statement.pdf"])
        self.backend_page(run)
        run.wait_log(lambda e: e.get("call") == "ExecuteScript", "the first piece")
        run.act("render-unresponsive")
        self.answer("Return")  # Wait
        self.assertEqual(run.calls("Reload"), [])
        # The runtime goes on reporting the hang; a while after the user
        # chose to wait they are asked again, and now they reload.
        time.sleep(10)
        run.act("render-unresponsive")
        self.answer("alt+r")  # Reload
        run.wait_log(lambda e: e.get("event") == "hang-ended", "the reload")
        def loaded_again():
            entries = run.log()
            reload = next(i for i, e in enumerate(entries) if e.get("call") == "Reload")
            return next((e for e in entries[reload:] if e.get("event") == "NavigationCompleted"),
                        None)

        self.assertTrue(wait_until(loaded_again, what="the page loaded again")["success"])
        # The hand-off's answer from before the reload is dropped, and with
        # it the rest of the hand-off: nothing more is run in the page.
        run.act("navigate", BACKEND_URL + "after")
        self.assertEqual(len(run.calls("ExecuteScript")), 1)
        self.assertEqual(run.events("hand-off-change"), [])
        self.assertEqual(len(run.calls("Reload")), 1)
        self.assertIsNone(run.process.poll())
        request_close(run.window())
        self.assert_no_backend_after_exit(run)


class Relaunch(Base):
    # The stand-in's browser process is a process of its own that holds the
    # data folder and outlives zirorez.exe by this long.
    CONFIG = {"browser": "process", "browser_linger": "3000"}

    def test_after_exit_the_claim_waits_for_the_browser_process(self):
        first = self.start(READY, config=self.CONFIG, case="first")
        self.backend_page(first)
        request_close(first.window())
        first.wait_exit()
        self.assertEqual(first.process.returncode, 0)
        # It ended after its browser process had, not before.
        self.assertEqual([e["handlers"] for e in first.events("BrowserProcessExited")], [1])
        second = self.start(READY, config=self.CONFIG, case="second")
        self.backend_page(second)
        self.assertEqual([e["result"] for e in second.events("EnvironmentCreated")], ["S_OK"])
        request_close(second.window())
        self.assert_no_backend_after_exit(second)

    def test_a_launch_while_it_closes_becomes_the_instance(self):
        # The browser process lingers long enough for the next launch to
        # meet the first one closing, within the first one's wait for it.
        config = dict(self.CONFIG, browser_linger="4500")
        first = self.start(READY, config=config, case="closing")
        self.backend_page(first)
        request_close(first.window())
        wait_until(lambda: not windows_named("^zirorez$"), what="the first window's close")
        second = self.start(READY, config=config, case="while-closing")
        time.sleep(1.5)
        # The first still holds its claim, without a pipe; the second waits
        # for it and has not begun its window.
        self.assertIsNone(first.process.poll())
        self.assertIsNone(second.process.poll())
        self.assertEqual(second.log(), [])
        first.wait_exit()
        self.assertEqual(first.process.returncode, 0)
        # It runs as the instance once the first has gone.
        self.backend_page(second)
        self.assertEqual([e["result"] for e in second.events("EnvironmentCreated")], ["S_OK"])
        content = b"date,amount\r\n2024-05-31,-1.00\r\n"
        with open(second.path("may.csv"), "wb") as f:
            f.write(content)
        later = SingleInstance.later(self, second, ["may.csv"], second.folder)
        self.assertEqual(SingleInstance.wait_later(self, later), 0)
        self.assertEqual(HandOver.received(self, second), [("may.csv", "text/csv", content)])
        self.assertFalse(os.path.exists(second.path("later.out.pid")))
        self.assertEqual(len(windows_named("^zirorez$")), 1)
        request_close(second.window())
        self.assert_no_backend_after_exit(second)

    def test_after_a_kill_the_environment_is_asked_for_again(self):
        first = self.start(READY, config=self.CONFIG, case="killed")
        self.backend_page(first)
        first.process.kill()
        first.wait_exit()
        # Started while the killed one's browser process still holds the
        # data folder: refused, asked for again, made.
        second = self.start(READY, config=self.CONFIG, case="after-kill")
        self.backend_page(second)
        results = [e["result"] for e in second.events("EnvironmentCreated")]
        self.assertEqual(results[0], "0x8007139F")
        self.assertEqual(set(results[:-1]), {"0x8007139F"})
        self.assertEqual(results[-1], "S_OK")
        self.assertEqual(len(second.calls("CreateCoreWebView2EnvironmentWithOptions")),
                         len(results))
        request_close(second.window())
        self.assert_no_backend_after_exit(second)


class DesktopNotBrowser(Base):
    def test_history_settings_and_context_menu(self):
        run = self.start(READY)
        self.backend_page(run, success=True)
        for verb, target, cancelled in HISTORY:
            with self.subTest(action=verb, target=target):
                fields = [target] if verb == "navigate" else []
                run.act(verb, *fields)
                starts = [e for e in run.after_action() if e.get("event") == "NavigationStarting"]
                self.assertEqual([(e["uri"], e["cancel"]) for e in starts], [(target, cancelled)])
                self.assertEqual(starts[0]["kind"],
                                 "new_document" if verb == "navigate" else "back_or_forward")
        run.act("history")
        history = next(e for e in run.after_action() if e.get("event") == "history")
        self.assertEqual(history["entries"][history["current"]], BACKEND_URL)

        run.act("settings")
        values = next(e for e in run.after_action() if e.get("event") == "settings")["values"]
        self.assertEqual({k: values[k] for k in SETTINGS}, SETTINGS)

        for target, kept in CONTEXT_MENUS:
            with self.subTest(context_menu=target):
                run.act("context-menu", target)
                menu = next(e for e in run.after_action()
                            if e.get("event") == "ContextMenuRequested")
                self.assertGreaterEqual(menu["handlers"], 1)
                self.assertEqual(menu["items"], kept)
                self.assertEqual(menu["menu_shown"], bool(kept))
        request_close(run.window())
        self.assert_no_backend_after_exit(run)

    def test_window_close_from_the_page(self):
        run = self.start(READY)
        self.backend_page(run, success=True)
        run.wait_backend()
        run.act("window-close")
        asked = next(e for e in run.after_action() if e.get("event") == "WindowCloseRequested")
        self.assertGreaterEqual(asked["handlers"], 1)
        self.assert_no_backend_after_exit(run)
        self.assertEqual(run.process.returncode, 0)

    def test_failed_script_leaves_the_program_running(self):
        # The runtime cannot run the hand-off script: the files are dropped,
        # and the program goes on as before.
        run = self.start(READY, config={"script": "out-of-memory"},
                         extra_files={"statement.csv": b"date,amount\n"},
                         args=["{folder}\\statement.csv"])
        script = run.wait_log(lambda e: e.get("call") == "ExecuteScript", "the hand-off script")
        self.assertTrue(script["handler"])
        self.assertEqual(script["answer"], "E_OUTOFMEMORY")
        run.act("navigate", BACKEND_URL + "after")
        completed = [e for e in run.after_action() if e.get("event") == "NavigationCompleted"]
        self.assertTrue(completed and completed[-1]["success"])
        self.assertIsNone(run.process.poll())
        request_close(run.window())
        self.assert_no_backend_after_exit(run)
        self.assertEqual(run.process.returncode, 0)


class FirstStart(Base):
    def test_window_shows_while_the_runtime_starts(self):
        # The runtime's first start on a machine can take many seconds: the
        # window is there, empty in the start page's white, meanwhile.
        run = self.start(READY, config={"environment": "held"})
        made = run.wait_log(lambda e: e.get("call") == "CreateCoreWebView2EnvironmentWithOptions",
                            "the environment")
        self.assertEqual([(w["title"], w["background"]) for w in made["windows"]],
                         [("zirorez", "#ffffff")])
        left, top, right, bottom = made["windows"][0]["client"]
        self.assertGreater(min(right - left, bottom - top), 100)
        run.window()
        self.assertEqual([e for e in run.log() if e.get("call") in CONTROLLER_CALLS], [])
        run.act("release-environment")
        created = run.wait_log(lambda e: e.get("call") in CONTROLLER_CALLS, "the controller")
        self.assertEqual(created["parent_title"], "zirorez")
        self.start_page_served(run)
        self.backend_page(run)
        request_close(run.window())
        self.assert_no_backend_after_exit(run)

    def test_window_is_dark_in_the_dark_app_mode(self):
        # Dark chosen for apps (AppsUseLightTheme 0): the window waits in the
        # start page's dark background. The title bar's dark mode
        # (DWMWA_USE_IMMERSIVE_DARK_MODE) is drawn by a real Windows only.
        key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize"
        env = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all")
        subprocess.run(["wine", "reg", "add", key, "/v", "AppsUseLightTheme", "/t", "REG_DWORD",
                        "/d", "0", "/f"], env=env, check=True, capture_output=True)
        self.addCleanup(subprocess.run, ["wine", "reg", "delete", key, "/v", "AppsUseLightTheme",
                                         "/f"], env=env, capture_output=True)
        run = self.start(READY, config={"environment": "held"})
        made = run.wait_log(lambda e: e.get("call") == "CreateCoreWebView2EnvironmentWithOptions",
                            "the environment")
        self.assertEqual([(w["title"], w["background"]) for w in made["windows"]],
                         [("zirorez", "#161618")])
        run.act("release-environment")
        self.backend_page(run)
        request_close(run.window())
        self.assert_no_backend_after_exit(run)

    def test_backend_starts_while_the_runtime_starts(self):
        # The backend is started before the window and its webview are made:
        # it runs while the environment is still being created, and its page
        # is shown once the webview exists.
        run = self.start(READY, config={"environment": "held"})
        run.wait_log(lambda e: e.get("call") == "CreateCoreWebView2EnvironmentWithOptions",
                     "the environment")
        run.wait_backend()
        self.assertEqual(run.events("EnvironmentCreated"), [])
        self.assertEqual([e for e in run.log() if e.get("call") in CONTROLLER_CALLS], [])
        run.act("release-environment")
        created = run.wait_log(lambda e: e.get("event") == "EnvironmentCreated", "the environment")
        self.assertEqual(created["result"], "S_OK")
        self.backend_page(run, success=True)
        self.assertEqual(len(run.backend_pids()), 1)
        request_close(run.window())
        self.assert_no_backend_after_exit(run)

    def test_closed_while_the_runtime_starts(self):
        # Closed before the webview exists: the program ends as from a
        # closed window, with no error and no backend left.
        run = self.start(READY, config={"environment": "held"})
        run.wait_log(lambda e: e.get("call") == "CreateCoreWebView2EnvironmentWithOptions",
                     "the environment")
        request_close(run.window())
        self.assert_no_backend_after_exit(run)
        self.assertEqual(run.process.returncode, 0)


# Controller creation that fails: (the stand-in's mode, the attempts made,
# whether the program then stops). Each attempt after the first is made in
# a new environment.
CONTROLLER_FAILURES = [
    ("fail:2", 3, False),
    ("fail", 3, True),
    ("invalid-state", 1, True),
    # After a runtime update the old environment makes no webview.
    ("stale-environment", 2, False),
    # The runtime may not use the data folder: the user is told which.
    ("unexpected", 1, True),
]


class ControllerCreation(Base):
    def test_retried_a_bounded_number_of_times(self):
        for mode, attempts, fatal in CONTROLLER_FAILURES:
            with self.subTest(mode=mode):
                run = self.start(READY, config={"controller": mode},
                                 case="controller_" + mode.replace(":", "_"))
                if fatal:
                    run.wait_log(lambda e: e.get("event") == "ControllerCreated" and
                                 e.get("attempt") == attempts, "the last attempt")
                    message = Shutdown.fatal_box(self, run, main_window_made=True)
                    folder = run.calls("CreateCoreWebView2EnvironmentWithOptions")[0][
                        "user_data_folder"]
                    self.assertEqual(folder in message, mode == "unexpected", message)
                else:
                    self.backend_page(run)
                    request_close(run.window())
                    self.assert_no_backend_after_exit(run)
                made = [e["result"] for e in run.events("ControllerCreated")]
                self.assertEqual(len(made), attempts, made)
                self.assertEqual(made[-1] == "S_OK", not fatal, made)
                self.assertEqual([e["environment"] for e in run.events("ControllerCreated")],
                                 list(range(1, attempts + 1)))
                self.assertEqual(len(run.calls("CreateCoreWebView2EnvironmentWithOptions")),
                                 attempts)


# (keys as pressed, whether the webview is told the key is taken, what it
# does: a zoom level, a menu opened ("" for the menu bar itself), or
# nothing). The page's editing keys stay the page's.
ZOOM_KEYS = [
    ("ctrl+plus", True, 1.1),
    ("ctrl+shift+plus", True, 1.25),
    ("ctrl+add", True, 1.5),
    ("ctrl+minus", True, 1.25),
    ("ctrl+subtract", True, 1.1),
    ("ctrl+0", True, 1.0),
]
MENU_KEYS = [
    ("alt", True, []),
    ("F10", True, []),
    ("alt+f", True, ["&File"]),
    ("alt+e", True, ["&Edit"]),
    ("alt+v", True, ["&View"]),
    ("alt+w", True, ["&Window"]),
    ("alt+h", True, ["&Help"]),
    ("alt+space", True, ["window menu"]),
    ("alt+shift+f", True, ["&File"]),
    # Not a menu's access key: the page's own (its accesskey attributes).
    ("alt+x", False, None),
]
PAGE_KEYS = ["ctrl+a", "ctrl+c", "ctrl+v", "ctrl+x", "ctrl+z", "ctrl+shift+z", "ctrl+y",
             "ctrl+s", "ctrl+alt+w", "escape"]


# Alt alone opens the menu bar when it is let go: Alt pressed and released
# with nothing between. (case, the steps as a person makes them: "+key" and
# "-key" press and release, "click" the left mouse button in the page,
# "away" and "back" another program's window becoming active and the
# program's again; whether the menu bar opened.)
ALT_SEQUENCES = [
    ("alt alone", ["+alt", "-alt"], True),
    # The usual switch of keyboard layout; Shift is never reported.
    ("alt+shift, shift let go first", ["+alt", "+shift", "-shift", "-alt"], False),
    ("alt+shift, alt let go first", ["+alt", "+shift", "-alt", "-shift"], False),
    ("shift+alt", ["+shift", "+alt", "-alt", "-shift"], False),
    # Tab is the task switcher's; Alt is let go in the other program, and
    # pressed there again to come back.
    ("alt+tab away and back", ["+alt", "+tab", "away", "-tab", "-alt",
                               "+alt", "+tab", "back", "-tab", "-alt"], False),
    ("alt+click", ["+alt", "click", "-alt"], False),
    # Alt+0228 types an "ä".
    ("alt+numpad digits", ["+alt", "+numpad0", "-numpad0", "+numpad2", "-numpad2",
                           "+numpad2", "-numpad2", "+numpad8", "-numpad8", "-alt"], False),
    ("alt held across deactivation", ["+alt", "away", "back", "-alt"], False),
    ("alt alone again", ["+alt", "-alt"], True),
]


class Keys(Base):
    def pressed(self, run, combo):
        """The AcceleratorKeyPressed events of the key press `combo`; none
        of them saw a call into the runtime from the program's handler."""
        run.act("key", combo)
        events = [e for e in run.after_action() if e.get("event") == "AcceleratorKeyPressed"]
        self.assertTrue(events, combo)
        for event in events:
            self.assertEqual(event["handlers"], 1)
            self.assertEqual(event["calls_inside"], 0, event)
        return events

    def main_key_handled(self, events, combo):
        """Whether the key that ends `combo` was taken (going down, or for a
        modifier alone, coming up)."""
        last = combo.split("+")[-1]
        modifier = last in ("alt", "ctrl", "shift")
        kinds = ("key_up", "system_key_up") if modifier else ("key_down", "system_key_down")
        main = [e for e in events if e["kind"] in kinds]
        return main[-1]["handled"] if main else None

    def test_menu_shortcuts_and_menu_bar_from_the_webview(self):
        run = self.start(READY)
        self.backend_page(run)
        for combo in PAGE_KEYS:
            with self.subTest(page_key=combo):
                events = self.pressed(run, combo)
                self.assertEqual([e for e in events if e["handled"]], [])
        zooms = 0
        for combo, handled, level in ZOOM_KEYS:
            with self.subTest(zoom_key=combo):
                events = self.pressed(run, combo)
                self.assertEqual(self.main_key_handled(events, combo), handled)
                zooms += 1
                puts = wait_until(lambda n=zooms: run.calls("put_ZoomFactor")[n - 1:],
                                  what=f"the zoom of {combo}")
                self.assertAlmostEqual(float(puts[0]["value"]), level, places=3)
        for combo, handled, opened in MENU_KEYS:
            with self.subTest(menu_key=combo):
                focused = len(run.calls("MoveFocus"))
                events = self.pressed(run, combo)
                self.assertEqual(self.main_key_handled(events, combo), handled)
                run.act("menu")
                menu = next(e for e in run.after_action() if e.get("event") == "menu")
                if opened is None:
                    self.assertFalse(menu["in_menu"], menu)
                    self.assertEqual(menu["open"], [])
                else:
                    self.assertTrue(menu["in_menu"], menu)
                    self.assertTrue(menu["owner_is_window"], menu)
                    self.assertEqual(menu["open"], opened)
                    # The window has the keyboard while its menu is open,
                    # and gives it back to the webview after.
                    self.assertTrue(menu["focus_is_window"], menu)
                    wait_until(lambda n=focused: len(run.calls("MoveFocus")) > n,
                               what=f"the webview to get the keyboard back after {combo}")
        self.assertEqual(len(run.calls("put_ZoomFactor")), len(ZOOM_KEYS))
        request_close(run.window())
        self.assert_no_backend_after_exit(run)

    def test_alt_alone_opens_the_menu_bar(self):
        run = self.start(READY)
        self.backend_page(run)
        opened = {}
        for case, steps, _ in ALT_SEQUENCES:
            run.act("keys", *steps)
            run.act("menu")
            menu = next(e for e in run.after_action() if e.get("event") == "menu")
            opened[case] = menu["in_menu"]
        self.assertEqual(opened, {case: expected for case, _, expected in ALT_SEQUENCES})
        request_close(run.window())
        self.assert_no_backend_after_exit(run)

    def test_keys_that_end_the_program(self):
        for combo in ["ctrl+w", "ctrl+q", "alt+F4"]:
            with self.subTest(combo):
                run = self.start(READY, case="end-" + combo.replace("+", "-"))
                self.backend_page(run)
                run.wait_backend()
                events = self.pressed(run, combo)
                self.assertTrue(self.main_key_handled(events, combo))
                self.assert_no_backend_after_exit(run)
                self.assertEqual(run.process.returncode, 0)


# The page's dialogs: (case, kind, message, default text, the user's answer
# and what the user types, what the page's script gets back).
SCRIPT_DIALOGS = [
    ("alert", "alert", "Report saved", "", ("ok",), None),
    ("confirm accepted", "confirm", "Delete the row?", "", ("ok",), True),
    ("confirm cancelled", "confirm", "Delete the row?", "", ("cancel",), False),
    ("prompt answered", "prompt", "Name", "ledger", ("ok", "Savings"), "Savings"),
    ("prompt cancelled", "prompt", "Name", "ledger", ("cancel",), None),
    ("beforeunload left", "beforeunload", "", "", ("ok",), True),
    ("beforeunload stayed", "beforeunload", "", "", ("cancel",), False),
]


class PageTools(Base):
    def test_print_and_find_from_the_keys(self):
        run = self.start(READY)
        self.backend_page(run)
        # (keys, the runtime call it leads to, what the call says)
        steps = [("ctrl+p", "ShowPrintUI", {"kind": "system", "document": BACKEND_URL}),
                 ("F3", "Start", {"term": "", "suppress_default_dialog": False}),
                 ("ctrl+f", "Start", {"term": "", "replaced_session": True}),
                 ("F3", "FindNext", {"session": True}),
                 ("shift+F3", "FindPrevious", {"session": True})]
        for combo, call, expected in steps:
            with self.subTest(combo):
                before = len(run.calls(call))
                events = self.pressed(run, combo)
                self.assertEqual([e["handled"] for e in events if e["kind"] == "key_down"][-1:],
                                 [True])
                made = wait_until(lambda c=call, n=before: run.calls(c)[n:],
                                  what=f"{call} after {combo}")
                self.assertEqual(len(made), 1, made)
                self.assertEqual({k: made[0].get(k) for k in expected}, expected)
        request_close(run.window())
        self.assert_no_backend_after_exit(run)

    def test_nothing_to_print_on_the_start_page(self):
        run = self.start(b"")
        self.start_page_served(run)
        self.pressed(run, "ctrl+p")
        # Ctrl+F's command comes after Ctrl+P's through the window's
        # messages: once the find bar opens, the print would have shown.
        self.pressed(run, "ctrl+f")
        wait_until(lambda: run.calls("Start"), what="the find bar")
        self.assertEqual(run.calls("ShowPrintUI"), [])
        request_close(run.window())
        run.wait_exit()

    def pressed(self, run, combo):
        run.act("key", combo)
        return [e for e in run.after_action() if e.get("event") == "AcceleratorKeyPressed"]

    def test_script_dialogs_are_the_programs_own(self):
        run = self.start(READY)
        self.backend_page(run)
        run.act("settings")
        settings = next(e for e in run.after_action() if e.get("event") == "settings")
        self.assertFalse(settings["values"]["AreDefaultScriptDialogsEnabled"])
        for case, kind, message, default, answer, value in SCRIPT_DIALOGS:
            with self.subTest(case):
                answered = len(run.events("script-dialog-answered"))
                run.act("script-dialog", kind, message, default)
                self.assertEqual([e["handlers"] for e in run.after_action()
                                  if e.get("event") == "ScriptDialogOpening"], [1])

                def shown():
                    run.act("dialogs")
                    return next(e for e in run.after_action()
                                if e.get("event") == "dialogs")["dialogs"]
                dialogs = wait_until(shown, what=f"the {case} dialog")
                self.assertEqual([(d["title"], d["owned_by_window"]) for d in dialogs],
                                 [("zirorez", True)])
                texts = dialogs[0]["texts"]
                self.assertIn(message or "Are you sure you want to leave this page?", texts)
                self.assertEqual([t for t in texts if "127.0.0.1" in t or "8765" in t], [])
                if kind == "prompt":
                    self.assertIn(default, texts)
                run.act("answer-dialog", *answer)
                got = wait_until(lambda n=answered: run.events("script-dialog-answered")[n:],
                                 what=f"the page's answer ({case})")
                self.assertEqual((got[0]["kind"], got[0]["value"]), (kind, value))
        request_close(run.window())
        self.assert_no_backend_after_exit(run)


class Sizes(Base):
    def test_window_and_minimum_fit_a_small_screen(self):
        # A screen of 800x500, smaller than the window's 1280x860 and its
        # 900x600 minimum: both shrink to the work area, less the frame.
        run = self.start(READY, desktop="800x500")
        self.backend_page(run)
        run.act("window")
        seen = next(e for e in run.after_action() if e.get("event") == "window")
        work_left, work_top, work_right, work_bottom = seen["work"]
        left, top, right, bottom = seen["window"]
        _, _, client_width, client_height = seen["client"]
        self.assertLessEqual(work_right - work_left, 800)
        self.assertLessEqual(work_bottom - work_top, 500)
        self.assertEqual(seen["dpi"], 96)
        frame = (right - left - client_width, bottom - top - client_height)
        room = (work_right - work_left - frame[0], work_bottom - work_top - frame[1])
        self.assertEqual((client_width, client_height), (min(1280, room[0]), min(860, room[1])))
        self.assertLess(room[1], 600)
        # On the work area, whole.
        self.assertTrue(work_left <= left and right <= work_right and
                        work_top <= top and bottom <= work_bottom, seen)
        # The minimum the system is given fits too.
        self.assertEqual(seen["min_track"], [frame[0] + min(900, room[0]),
                                             frame[1] + min(600, room[1])])
        run.act("key", "alt+F4")
        self.assert_no_backend_after_exit(run)

    def test_minimised_webview_keeps_its_size(self):
        # Minimised, the webview is hidden and keeps its bounds (never 0 x 0,
        # which would lay the page out again at nothing); restored, it is
        # shown at the window's client area.
        run = self.start(READY)
        self.backend_page(run)
        run.act("window")
        client = next(e for e in run.after_action() if e.get("event") == "window")["client"]
        run.act("minimize")
        minimised = run.after_action()
        self.assertIn(False, [e["value"] for e in minimised if e.get("call") == "put_IsVisible"])
        run.act("restore")
        restored = run.after_action()
        self.assertEqual([e["value"] for e in restored if e.get("call") == "put_IsVisible"],
                         [True])
        bounds = [e["value"] for e in minimised + restored if e.get("call") == "put_Bounds"]
        self.assertEqual([b for b in bounds if b[2] <= b[0] or b[3] <= b[1]], [], bounds)
        run.act("window")
        self.assertEqual(next(e for e in run.after_action()
                              if e.get("event") == "window")["client"], client)
        self.assertTrue(bounds, "the restored webview was not fitted")
        self.assertEqual(bounds[-1], client)
        request_close(run.window())
        self.assert_no_backend_after_exit(run)


class Documents(Base):
    """Files dropped on the window by another program's drag (as Explorer
    drags them), and files chosen with File › Open…, go to the page as a
    later launch's do."""

    FILES = [("relevé März.csv", bytes(range(256)) + b"\r\n"),
             ("scan 2.PDF", b"%PDF-1.4\n" + bytes(range(255, -1, -1)))]

    def drag(self, run, names):
        """Drags the files of the run's folder named `names` onto the middle
        of the window from another process; its word on the drop."""
        x, y, width, height = window_geometry(run.window())
        env = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all")
        done = subprocess.run(["wine", DRAG_SOURCE, str(x + width // 2), str(y + height // 2),
                               *(windows_path(run.path(n)) for n in names)],
                              env=env, capture_output=True, timeout=PATIENCE)
        return done.stdout.decode().strip()

    def test_a_drop_of_two_files_is_one_hand_off(self):
        run = self.start(READY, extra_files=dict(self.FILES))
        HandOver.backend_loaded(self, run)
        self.assertEqual(self.drag(run, [n for n, _ in self.FILES]), "dropped copy")
        self.assertEqual(HandOver.received(self, run),
                         [(n, MEDIA_TYPES[n.rsplit(".", 1)[1].lower()], c)
                          for n, c in self.FILES])
        request_close(run.window())
        self.assert_no_backend_after_exit(run)

    def test_nothing_takes_a_drop_once_the_backend_has_failed(self):
        run = self.start(b"ZIROREZ_FAILED no ledger\n", extra_files=dict(self.FILES))
        run.wait_log(lambda e: e.get("call") == "ExecuteScript" and
                     "could not start" in e.get("script", ""), "the failure shown")
        self.assertEqual(self.drag(run, [n for n, _ in self.FILES]), "refused")
        self.assertEqual(run.events("hand-off-change"), [])
        request_close(run.window())
        self.assert_no_backend_after_exit(run)

    def test_open_hands_the_chosen_files_to_the_page(self):
        run = self.start(READY, extra_files=dict(self.FILES))
        HandOver.backend_loaded(self, run)
        run.act("key", "ctrl+o")
        dialog = run.window("Open")
        xdotool("windowfocus", "--sync", dialog)
        names = " ".join(f'"{windows_path(run.path(n))}"' for n, _ in self.FILES)
        xdotool("type", "--clearmodifiers", "--delay", "20", names)
        xdotool("key", "--clearmodifiers", "Return")
        received = HandOver.received(self, run)
        self.assertEqual(sorted(received),
                         sorted((n, MEDIA_TYPES[n.rsplit(".", 1)[1].lower()], c)
                                for n, c in self.FILES))
        request_close(run.window())
        self.assert_no_backend_after_exit(run)


def main():
    global ZIROREZ, STANDIN, BACKEND, BROWSER, START_PAGE, PREFIX, DRAG_SOURCE
    parser = argparse.ArgumentParser()
    parser.add_argument("--zirorez", required=True)
    parser.add_argument("--standin", required=True)
    parser.add_argument("--backend", required=True)
    parser.add_argument("--browser", required=True)
    parser.add_argument("--start-page", required=True)
    parser.add_argument("--drag-source", required=True)
    parser.add_argument("--prefix", required=True, help="Wine prefix unless WINEPREFIX is set")
    options, rest = parser.parse_known_args()
    ZIROREZ, STANDIN, BACKEND = options.zirorez, options.standin, options.backend
    BROWSER = options.browser
    START_PAGE = options.start_page
    DRAG_SOURCE = options.drag_source
    PREFIX = os.environ.get("WINEPREFIX") or options.prefix
    # Every case runs in a prefix that is set up to its end.
    subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake",
                                 "wine-prefix.sh")], env=dict(os.environ, WINEPREFIX=PREFIX),
                   check=True)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
