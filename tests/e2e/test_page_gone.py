#!/usr/bin/python3
"""When the backend's page cannot be shown, the user is told in a sentence
on the start page (starting zirorez again then starts again: see
test_single_instance.py). A ready line for a port nobody listens on, or
for one that the engine loads no page from: the start page says that the
backend's page could not be loaded, and neither the engine's own error
page nor a blank window shows. A page whose web process ends twice
in a short time: reloaded once, then the start page says that it stopped,
and no third load comes."""
import os
import signal
import socket
import time

import harness
from test_single_instance import PAGE


def free_port():
    """A port that was just free: nobody listens on it."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class PageNotShown(harness.AppTestCase):
    def test_a_ready_line_for_a_port_the_page_cannot_be_loaded_from_is_said_on_the_start_page(self):
        # A port nobody listens on, and one that the engine never loads a
        # page from (a bad port of the Fetch Standard, as X11's is), which
        # it answers with an empty page rather than a failed load.
        for what, port in (("closed port", free_port()), ("bad port", 6000)):
            with self.subTest(what):
                script = self.sandbox.path(f"port-{port}-backend.sh")
                with open(script, "w", encoding="utf-8") as f:
                    f.write(f"#!/bin/sh\necho 'ZIROREZ_READY http://127.0.0.1:{port}/'\n"
                            "exec sleep 600\n")
                os.chmod(script, 0o755)
                app = self.launch(backend=script)
                words = app.wait_for_text("zirorez could not start.",
                                          "The backend's page could not be loaded.")
                for engine_words in ("Could not connect", "Connection refused"):
                    self.assertIsNone(harness.find_phrase(words, engine_words),
                                      harness.text_of(words))
                app.stop()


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
