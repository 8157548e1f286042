#!/usr/bin/python3
"""Documents named on the command line reach the backend's page: the demo
backend's page reports each file it received (name, type, size and SHA-256,
computed both in the page and by the backend from the posted bytes), and the
test compares that with the files on disk."""
import hashlib
import json
import os
import signal
import time

import harness

MiB = 1024 * 1024

STATEMENT = (b"Date,Description,Amount\n"
             b"2024-01-05,\"Coffee, large\",-3.50\n"
             b"2024-01-02,Salary,2500.00\n"
             b"2024-02-10,Rent,-900.25\n")

# (file name, content, media type the page must see). Handed over in this
# order; "skipped" files must not arrive.
LAUNCH_FILES = [
    ('statement "Q1" 2024 – Müller.csv', STATEMENT, "text/csv"),
    ("Übersicht é ß 日本.PDF", bytes(range(256)) * 40, "application/pdf"),
    ("empty", b"", "application/octet-stream"),
    ("back\\slash\nline break.Jpeg", b"\xff\xd8\xff\xe0 not really a jpeg", "image/jpeg"),
    ("archive.tar.gz", b"\x1f\x8b" + b"\0" * 100, "application/octet-stream"),
    (".pdf", b"%PDF-1.4", "application/octet-stream"),
    ("notes.", b"notes", "application/octet-stream"),
    ("too-large.bin", None, "skipped"),        # 100 MiB + 1 byte
    ("largest.bin", "100MiB", "application/octet-stream"),
    ("empty", b"", "application/octet-stream"),  # the same path a second time
]


def large_content(size):
    block = hashlib.sha256(b"zirorez").digest() * (MiB // 32)
    return (block * (size // len(block) + 1))[:size]


def cpu_quiet(pid, seconds=1.0):
    """Whether `pid` used next to no processor time for `seconds`."""
    before = harness.cpu_ticks(pid)
    time.sleep(seconds)
    return harness.cpu_ticks(pid) - before <= 2


class HandOff(harness.AppTestCase):
    def write_launch_files(self):
        folder = self.sandbox.path("statements")
        os.makedirs(folder)
        args, expected = [], []
        for name, content, media_type in LAUNCH_FILES:
            path = os.path.join(folder, name)
            if content is None:
                content = large_content(100 * MiB + 1)
            elif content == "100MiB":
                content = large_content(100 * MiB)
            if not os.path.exists(path):
                with open(path, "wb") as f:
                    f.write(content)
                if len(content) > MiB:
                    # Not kept with the screenshots of a failed run.
                    self.addCleanup(lambda p=path: os.path.exists(p) and os.remove(p))
            args.append(path)
            if media_type != "skipped":
                expected.append({"name": name, "type": media_type, "size": len(content),
                                 "sha256": hashlib.sha256(content).hexdigest()})
        # Arguments that name no file are dropped.
        args[1:1] = [folder, os.path.join(folder, "missing.pdf"), "--verbose"]
        return args, expected

    def test_launch_files_arrive_in_the_page(self):
        args, expected = self.write_launch_files()
        record = self.sandbox.path("received.jsonl")
        app = self.launch(args, backend=f"{harness.DEMO_BACKEND} --record {record}")
        harness.wait_until(lambda: len(harness.read_log(record)) >= len(expected), timeout=300,
                           interval=0.5, what=f"{len(expected)} statements to arrive")
        received = harness.read_log(record)
        self.assertEqual([(r["name"], r["type"], r["size"], r["sha256"]) for r in received],
                         [(e["name"], e["type"], e["size"], e["sha256"]) for e in expected])
        # The page saw the same bytes as the backend.
        self.assertEqual([r["page_sha256"] for r in received], [e["sha256"] for e in expected])
        # And read the CSV statement.
        self.assertEqual((received[0]["rows"], received[0]["first_date"], received[0]["last_date"],
                          received[0]["total"]), ("3", "2024-01-02", "2024-02-10", "1596.25"))
        app.wait_for_text(f"{len(expected)} statements received.")

    def test_five_large_statements_arrive_whole(self):
        folder = self.sandbox.path("large")
        os.makedirs(folder)
        names = ["Kontoauszug März.pdf", "statement-2.pdf", "明細書 3.pdf", "statement-4.pdf",
                 "statement-5.bin"]
        args, expected = [], []
        for i, name in enumerate(names):
            path = os.path.join(folder, name)
            content = os.urandom(100 * MiB)
            with open(path, "wb") as f:
                f.write(content)
            self.addCleanup(lambda p=path: os.path.exists(p) and os.remove(p))
            args.append(path)
            expected.append((name, len(content), hashlib.sha256(content).hexdigest()))
        record = self.sandbox.path("received.jsonl")
        app = self.launch(args, backend=f"{harness.DEMO_BACKEND} --record {record}")
        harness.wait_until(lambda: len(harness.read_log(record)) >= len(names), timeout=600,
                           interval=0.5, what="five statements to arrive")
        received = harness.read_log(record)
        self.assertEqual([(r["name"], r["size"], r["sha256"]) for r in received], expected)
        self.assertEqual([r["page_sha256"] for r in received], [e[2] for e in expected])
        app.wait_for_text(f"{len(names)} statements received.")

    def test_a_page_that_reloads_during_the_hand_off_gets_nothing(self):
        # The page reloads itself as soon as the hand-off's receiver appears;
        # the page it then shows reports a change event, or a receiver, if one
        # ever comes.
        page = """<!doctype html><meta charset="utf-8"><title>reloading</title>
<p>reloading page</p><input type="file" multiple>
<script>
function report(what) { fetch('/report', {method: 'POST', body: JSON.stringify(what)}); }
var second = sessionStorage.getItem('reloaded') === 'yes';
report({event: 'load', second: second});
document.querySelector('input').addEventListener('change', function (e) {
  report({event: 'change', files: e.target.files.length});
});
(function watch() {
  if (Object.getOwnPropertyNames(window).some(function (n) {
        return n.indexOf('zirorezHandOff') === 0; })) {
    report({event: 'receiver', second: second});
    if (!second) { sessionStorage.setItem('reloaded', 'yes'); location.reload(); return; }
  }
  setTimeout(watch, 5);
})();
</script>"""
        path = self.sandbox.path("large.pdf")
        with open(path, "wb") as f:
            f.write(os.urandom(100 * MiB))
        self.addCleanup(lambda: os.path.exists(path) and os.remove(path))
        log = self.sandbox.path("requests.jsonl")
        app = self.launch([path], backend=harness.recording_backend_command(self.sandbox, log,
                                                                            page))

        def reports():
            return [json.loads(e["body"]) for e in harness.read_log(log)
                    if e["path"] == "/report"]

        harness.wait_until(lambda: any(r["event"] == "load" and r["second"] for r in reports()),
                           timeout=120, what="the page to reload during the hand-off")
        # The shell has stopped sending once it is idle again: reading and
        # encoding the pieces keeps it busy.
        harness.wait_until(lambda: cpu_quiet(app.pid), timeout=120, interval=0.1,
                           what="the shell to be idle")
        self.assertEqual([r for r in reports() if r["event"] == "change"], [])
        self.assertEqual([r for r in reports() if r["event"] == "receiver" and r["second"]], [])
        self.assertFalse(app.exited(), "the program ended")
        app.wait_for_text("reloading page")

    def test_a_launch_file_replaced_by_a_fifo_is_skipped_and_holds_nothing_up(self):
        # Four statements of 100 MiB, and between them one that becomes a
        # FIFO (with no writer) once the hand-off has begun: it was a
        # regular file when examined. Keys typed meanwhile reach the page,
        # the other four arrive, and SIGTERM still ends the program.
        page = """<!doctype html><meta charset="utf-8"><title>fifo</title>
<p>typing page</p><input type="file" multiple><input id="typed">
<script>
function report(what) { fetch('/report', {method: 'POST', body: JSON.stringify(what)}); }
// The keys go to this field, focused here at once: autofocus would wait for
// the page's next rendering, which a busy machine delays past the first
// keys, and those would go to the page's body.
var typed = document.getElementById('typed');
typed.focus();
document.querySelector('input[type=file]').addEventListener('change', function (e) {
  report({event: 'change', files: Array.prototype.map.call(e.target.files, function (f) {
    return [f.name, f.size]; })});
});
typed.addEventListener('input', function (e) {
  report({event: 'typed', value: e.target.value});
});
(function watch() {
  if (Object.getOwnPropertyNames(window).some(function (n) {
        return n.indexOf('zirorezHandOff') === 0; })) {
    report({event: 'receiver', focused: document.activeElement === typed});
    return;
  }
  setTimeout(watch, 5);
})();
</script>"""
        folder = self.sandbox.path("statements")
        os.makedirs(folder)
        names = ["statement-1.pdf", "statement-2.pdf", "replaced.pdf", "statement-3.pdf",
                 "statement-4.pdf"]
        args = []
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(b"%PDF-1.7 small" if name == "replaced.pdf" else os.urandom(100 * MiB))
            self.addCleanup(lambda p=path: os.path.exists(p) and os.remove(p))
            args.append(path)
        log = self.sandbox.path("requests.jsonl")
        app = self.launch(args, backend=harness.recording_backend_command(self.sandbox, log,
                                                                            page))

        def reports(event):
            return [r for r in (json.loads(e["body"]) for e in harness.read_log(log)
                                if e["path"] == "/report") if r["event"] == event]

        receiver = harness.wait_until(lambda: reports("receiver"), timeout=120,
                                      interval=0.01, what="the hand-off to begin")
        replaced = os.path.join(folder, "replaced.pdf")
        os.remove(replaced)
        os.mkfifo(replaced)
        self.assertFalse(reports("change"), "the hand-off ended before the file was replaced")
        self.assertEqual(receiver, [{"event": "receiver", "focused": True}])
        app.type_text("abc")
        harness.wait_until(lambda: any(r["value"] == "abc" for r in reports("typed")),
                           timeout=60, what="the keys to reach the page")
        change = harness.wait_until(lambda: reports("change"), timeout=300, interval=0.2,
                                    what="the change event")
        self.assertEqual(change, [{"event": "change", "files": [
            [name, 100 * MiB] for name in names if name != "replaced.pdf"]}])
        # SIGTERM ends the program as a quit does.
        app.process.send_signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(timeout=30), 0)

    def test_relative_path_is_read_from_the_working_folder(self):
        with open(os.path.join(self.sandbox.work, "march.csv"), "wb") as f:
            f.write(STATEMENT)
        record = self.sandbox.path("received.jsonl")
        self.launch(["march.csv"], backend=f"{harness.DEMO_BACKEND} --record {record}")
        received = harness.wait_until(lambda: harness.read_log(record), what="the statement")
        self.assertEqual([(r["name"], r["type"], r["sha256"]) for r in received],
                         [("march.csv", "text/csv", hashlib.sha256(STATEMENT).hexdigest())])

    def test_default_backend_runs_out_of_the_box(self):
        app = self.launch()
        app.wait_for_text("zirorez demo backend", "No statements yet.")


if __name__ == "__main__":
    harness.main()
