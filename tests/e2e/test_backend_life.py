#!/usr/bin/python3
"""The backend's life as the user sees it. A backend killed while its page
is shown: the window says, in the start page's words, that the analysis
engine has stopped, and the backend is reaped at once (no zombie). A
backend that closes its standard output and serves on has not ended: the
window says nothing and the page keeps working. And a backend that writes
two ready lines with different ports at once gets its first page shown."""
import os
import signal
import time

import harness

PAGE = """<!doctype html><meta charset="utf-8"><title>life</title>
<style>body{font:20px sans-serif;margin:24px} a{color:#0B0B0C}</style>
<h1>Backend life page</h1>
<p><a href="#" id="ping">Ping</a></p>
<script>
var count = 0;
document.getElementById('ping').onclick = function () {
  fetch('/ping?' + (++count));
  return false;
};
</script>"""


class BackendLife(harness.AppTestCase):
    def start(self, **options):
        log = self.sandbox.path("requests.jsonl")
        backend = harness.recording_backend_command(self.sandbox, log, PAGE, **options)
        app = self.launch(backend=backend)
        words = app.wait_for_text("Backend life page", "Ping")
        return app, log, words

    def backend_pid(self, app):
        pids = app.backend_pids("recording_backend.py")
        self.assertEqual(len(pids), 1, "one backend process under zirorez")
        return pids[0]

    def test_killed_backend_is_told_and_reaped(self):
        app, _, _ = self.start()
        pid = self.backend_pid(app)
        os.kill(pid, signal.SIGKILL)
        began = time.monotonic()
        words = app.wait_for_text("zirorez has stopped.",
                                  "The analysis engine has stopped. Start zirorez again to go on.")
        print(f"\n  told after {time.monotonic() - began:.2f} s", end=" ")
        self.assertIsNone(harness.find_phrase(words, "Backend life page"), harness.text_of(words))
        self.assertIsNone(harness.find_phrase(words, "Could not connect"), harness.text_of(words))
        # Reaped before the window was sent to the start page: no zombie.
        self.assertNotIn(pid, harness.process_table())

    def test_closed_output_is_no_end(self):
        app, log, words = self.start(close_stdout=True)
        pid = self.backend_pid(app)
        # The shell has seen the end of the output by now; give it time to
        # act on it wrongly before the page is checked.
        time.sleep(3)
        app.click_word(words, "Ping")
        harness.wait_until(lambda: any(e["path"] == "/ping?1" for e in harness.read_log(log)),
                           what="the page to answer a click")
        words = app.wait_for_text("Backend life page")
        self.assertIsNone(harness.find_phrase(words, "has stopped"), harness.text_of(words))
        self.assertTrue(harness.alive(pid))

    def test_two_ready_lines_show_the_first_page(self):
        app, log, _ = self.start(twice=True)
        words = app.wait_for_text("Backend life page")
        self.assertIsNone(harness.find_phrase(words, "second backend"), harness.text_of(words))
        requests = harness.read_log(log)
        self.assertEqual(len({e["host"] for e in requests}), 1, requests)


if __name__ == "__main__":
    harness.main()
