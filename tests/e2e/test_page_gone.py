#!/usr/bin/python3
"""When the backend's page cannot be shown, the user is told in a sentence
on the start page (starting zirorez again then starts again: see
test_single_instance.py). A ready line for a port nobody listens on: the
start page says that the backend's page could not be loaded, and the
engine's own error page never shows. A page whose web process ends twice
in a short time: reloaded once, then the start page says that it stopped,
and no third load comes."""
import os
import signal
import socket
import time

import harness
from test_single_instance import PAGE


class PageNotShown(harness.AppTestCase):
    def test_a_ready_line_for_a_closed_port_is_said_on_the_start_page(self):
        # A port that was just free: nobody listens on it.
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        script = self.sandbox.path("closed-port-backend.sh")
        with open(script, "w", encoding="utf-8") as f:
            f.write(f"#!/bin/sh\necho 'ZIROREZ_READY http://127.0.0.1:{port}/'\nexec sleep 600\n")
        os.chmod(script, 0o755)
        app = self.launch(backend=script)
        words = app.wait_for_text("zirorez could not start.",
                                  "The backend's page could not be loaded.")
        for engine_words in ("Could not connect", "Connection refused"):
            self.assertIsNone(harness.find_phrase(words, engine_words), harness.text_of(words))


CRASH_PAGE = PAGE.replace("instance test</p>", "instance test</p><p>crash page</p>")


class CrashingPage(harness.AppTestCase):
    def web_process(self, app):
        found = harness.web_processes(app.pid)
        return found[0] if found else None

    def loads(self, log):
        return [r for r in harness.read_log(log) if r["path"] == "/ping"]

    def test_a_page_that_crashes_twice_is_not_loaded_a_third_time(self):
        log = self.sandbox.path("backend.jsonl")
        app = self.launch(backend=harness.recording_backend_command(self.sandbox, log, CRASH_PAGE))
        harness.wait_until(lambda: len(self.loads(log)) == 1, what="the backend's page")
        first = harness.wait_until(lambda: self.web_process(app), what="the page's web process")
        os.kill(first, signal.SIGKILL)
        # The first crash reloads the page, in a new process.
        harness.wait_until(lambda: len(self.loads(log)) == 2, what="the page loaded again")
        second = harness.wait_until(lambda: (self.web_process(app) or first) != first and
                                    self.web_process(app), what="the new web process")
        os.kill(second, signal.SIGKILL)
        words = app.wait_for_text("zirorez has stopped.",
                                  "The page stopped working twice in a short time.")
        self.assertIsNone(harness.find_phrase(words, "crash page"), harness.text_of(words))
        # No third load, however long one waits for it.
        time.sleep(5)
        self.assertEqual(len(self.loads(log)), 2)


if __name__ == "__main__":
    harness.main()
