#!/usr/bin/python3
"""The start page, read off the screen: the starting state while the backend
says nothing, and each reason why the backend could not start."""
import os
import stat

import harness


def write_script(sandbox, name, body):
    path = sandbox.path(name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


# (case, ZIROREZ_BACKEND: a literal value, or a shell script body for
#  {script}, reason the start page must show)
FAILURES = [
    ("blank variable", "   ", None, "ZIROREZ_BACKEND is empty"),
    ("failure line", "{script}", "echo 'ZIROREZ_FAILED port 8765 is in use'\nexec sleep 600",
     "port 8765 is in use"),
    ("ready line off loopback", "{script}", "echo 'ZIROREZ_READY http://localhost:8765/'\nexec sleep 600",
     "The backend is not on this Mac's loopback address."),
    ("ready line without address", "{script}", "echo 'ZIROREZ_READY 127.0.0.1:8765'\nexec sleep 600",
     "The backend gave an address that is not one."),
    ("backend exits at once", "{script}", "echo 'starting'\nexit 0",
     "The backend stopped while starting."),
    ("no such program", "zirorez-e2e-no-such-program", None,
     "The backend did not start: program not found"),
]


class StartPage(harness.AppTestCase):
    def test_starting_while_backend_is_silent(self):
        silent = write_script(self.sandbox, "silent.sh", "echo 'loading models'\nexec sleep 600")
        app = self.launch(backend=silent)
        words = app.wait_for_text("Starting zirorez")
        self.assertIsNone(harness.find_phrase(words, "could not start"), harness.text_of(words))

    def test_failure_reasons(self):
        for case, backend, script, reason in FAILURES:
            with self.subTest(case):
                if script is not None:
                    backend = backend.format(script=write_script(self.sandbox, "backend.sh", script))
                app = self.launch(backend=backend)
                app.wait_for_text("zirorez could not start.", reason)
                app.stop()


if __name__ == "__main__":
    harness.main()
