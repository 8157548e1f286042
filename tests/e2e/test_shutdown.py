#!/usr/bin/python3
"""No backend outlives the window: after the window is closed, the
program is quit from the keyboard or the system asks it to end, the backend and every other process that
the program started are gone, also when the backend had crashed before or
was left running after a failed start, and also while a Save dialog is
open."""
import os
import signal
import stat
import time

import harness
from test_handoff import STATEMENT


def write_script(sandbox, name, body):
    path = sandbox.path(name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


class Shutdown(harness.AppTestCase):
    def run_and_close(self, backend, shown, close, crash_backend=False, args=(), before=None):
        app = self.launch(list(args), backend=backend)
        words = app.wait_for_text(*shown)
        if before is not None:
            before(app, words)
        started = harness.descendants(app.pid)
        backends = [p for p in started if "WebKit" not in harness.process_table().get(p, (0, "", ""))[2]]
        self.assertTrue(backends, "no backend process found under zirorez")
        if crash_backend:
            for pid in backends:
                os.kill(pid, signal.SIGKILL)
            harness.wait_until(lambda: not any(harness.alive(p) for p in backends),
                               what="the backend to die")
        began = time.monotonic()
        if close == "window":
            app.close_window()
        elif close == "sigterm":
            os.kill(app.pid, signal.SIGTERM)
        else:
            app.key("ctrl+q")
        app.wait_exit()
        print(f"\n  exit took {time.monotonic() - began:.2f} s", end=" ")
        # The backend is stopped and waited for before the program ends.
        self.assertEqual([p for p in backends if harness.alive(p)], [])
        # The webview's helper processes follow on their own.
        harness.wait_until(lambda: not any(harness.alive(p) for p in started),
                           what="every process zirorez started to end")

    def test_backend_is_stopped_at_exit(self):
        record = self.sandbox.path("received.jsonl")
        demo = f"{harness.DEMO_BACKEND} --record {record}"
        failing = write_script(self.sandbox, "failing.sh",
                               "echo 'ZIROREZ_FAILED no statements folder'\nexec sleep 600")
        cases = [
            ("window closed", demo, ["zirorez demo backend"], "window", False),
            ("quit with ctrl+q", demo, ["zirorez demo backend"], "ctrl+q", False),
            ("asked to end by the system (SIGTERM)", demo, ["zirorez demo backend"], "sigterm",
             False),
            ("backend crashed before", demo, ["zirorez demo backend"], "window", True),
            ("backend left running after its failure line", failing,
             ["zirorez could not start.", "no statements folder"], "window", False),
        ]
        for case, backend, shown, close, crash in cases:
            with self.subTest(case):
                self.run_and_close(backend, shown, close, crash)

    def test_quit_while_the_save_dialog_is_open(self):
        statement = os.path.join(self.sandbox.work, "statement.csv")
        with open(statement, "wb") as f:
            f.write(STATEMENT)
        demo = f"{harness.DEMO_BACKEND} --record {self.sandbox.path('received.jsonl')}"

        def open_dialog(app, words):
            app.click_word(words, "Export server")
            app.dialog("Save the export")

        for case, close in [("window closed", "window"), ("quit with ctrl+q", "ctrl+q"),
                            ("asked to end by the system (SIGTERM)", "sigterm")]:
            with self.subTest(case):
                self.run_and_close(demo, ["1 statement received.", "Export server"], close,
                                   args=[statement], before=open_dialog)


if __name__ == "__main__":
    harness.main()
