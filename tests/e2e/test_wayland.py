#!/usr/bin/python3
"""zirorez under a Wayland compositor, with no X display at all: a headless
weston of each test's own (harness.Weston). It has no input devices and
gives no screenshots, so the program is read through its page's own
reports to the recording backend. The backend's page shows at the window's
starting size; launch files reach it; closing the window, from the page or
by the system, stops the backend before the program ends; and when the
compositor is lost, the program ends and leaves no process behind."""
import json
import os
import signal

import harness

PAGE = """<!doctype html><meta charset="utf-8"><title>wayland</title>
<h1>Wayland page</h1>
<input type="file" multiple>
<script>
function report(text) {
  return fetch('/report', {method: 'POST', body: text});
}
document.querySelector('input').addEventListener('change', function (event) {
  report('files ' + JSON.stringify(Array.prototype.map.call(event.target.files,
      function (file) { return [file.name, file.size]; })));
});
var loaded = report('loaded ' + innerWidth + 'x' + innerHeight);
</script>"""

# The same page, which closes its window once the test opens the backend's
# gate (the window closes as by its close button: the page is asked first).
CLOSING_PAGE = PAGE.replace("</script>", """function closeAtGate() {
  fetch('/gate').then(function (answer) {
    if (answer.status == 204) window.close(); else setTimeout(closeAtGate, 100);
  });
}
loaded.then(closeAtGate);
</script>""")


class Wayland(harness.AppTestCase):
    def start(self, page=PAGE, args=()):
        # Each run with a compositor and a request log of its own.
        self.runs = getattr(self, "runs", 0) + 1
        weston = harness.Weston(self.sandbox, name=f"wayland-{self.runs}")
        self.addCleanup(weston.stop)
        self.log = self.sandbox.path(f"requests-{self.runs}.jsonl")
        self.gate = self.sandbox.path(f"gate-{self.runs}")
        backend = harness.recording_backend_command(self.sandbox, self.log, page, gate=self.gate)
        app = self.launch(list(args), env=weston.client_env(self.sandbox.env(backend)))
        return weston, app

    def reports(self):
        return [e["body"] for e in harness.read_log(self.log) if e["path"] == "/report"]

    def wait_for_report(self, app, prefix):
        def found():
            ended = app.exited()
            reports = [r for r in self.reports() if r.startswith(prefix)]
            if not reports and ended is not None:
                raise AssertionError(f"zirorez ended with status {ended}; "
                                     f"see {self.sandbox.path('zirorez.stderr')}")
            return reports
        return harness.wait_until(found, what=f"the page to report {prefix!r}")

    def backend_pid(self, app):
        pids = app.backend_pids("recording_backend.py")
        self.assertEqual(len(pids), 1, "one backend process under zirorez")
        return pids[0]

    def test_starts_to_the_backend_page(self):
        _, app = self.start()
        # At the window's starting inner size, 1280 × 860, which the
        # compositor's 1600 × 1000 output has room for.
        self.assertEqual(self.wait_for_report(app, "loaded"), ["loaded 1280x860"])
        self.assertIsNone(app.exited())

    def test_launch_files_reach_the_page(self):
        folder = self.sandbox.path("statements")
        os.makedirs(folder)
        files = [("statement 2024.csv", b"Date,Amount\n2024-01-02,2500.00\n"),
                 ("Übersicht.pdf", b"%PDF-1.4 " * 100)]
        for name, content in files:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)
        _, app = self.start(args=[os.path.join(folder, name) for name, _ in files])
        reported = self.wait_for_report(app, "files ")
        self.assertEqual(len(reported), 1, reported)
        self.assertEqual(json.loads(reported[0][len("files "):]),
                         [[name, len(content)] for name, content in files])

    def test_closing_stops_the_backend(self):
        for case, page in [("the page closes its window", CLOSING_PAGE),
                           ("the system asks it to end (SIGTERM)", PAGE)]:
            with self.subTest(case):
                weston, app = self.start(page)
                self.wait_for_report(app, "loaded")
                backend = self.backend_pid(app)
                started = harness.descendants(app.pid)
                if page is CLOSING_PAGE:
                    open(self.gate, "w").close()
                else:
                    os.kill(app.pid, signal.SIGTERM)
                self.assertEqual(app.wait_exit(), 0)
                # The backend is stopped and waited for before the program ends.
                self.assertFalse(harness.alive(backend))
                harness.wait_until(lambda: not any(harness.alive(p) for p in started),
                                   what="every process zirorez started to end")
                weston.stop()

    def test_compositor_loss_leaves_no_process(self):
        weston, app = self.start()
        self.wait_for_report(app, "loaded")
        backend = self.backend_pid(app)
        started = harness.descendants(app.pid)
        weston.kill()
        status = app.wait_exit()
        print(f"\n  compositor lost: zirorez ended with status {status}", end=" ")
        harness.wait_until(lambda: not any(harness.alive(p) for p in started),
                           what="every process zirorez started to end")
        self.assertFalse(harness.alive(backend))


if __name__ == "__main__":
    harness.main(display="none")
