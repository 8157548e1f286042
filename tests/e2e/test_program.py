#!/usr/bin/python3
"""The real program started as a person starts it: what its window comes to
show, read off the screen, and that it ends cleanly when its window is
closed from the keyboard."""
import os

import harness

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")


class Program(harness.AppTestCase):
    def shows_and_ends_when_closed(self, backend, expected):
        app = self.launch(backend=backend)
        app.wait_for_text(expected)
        app.key("ctrl+w")
        self.assertEqual(app.wait_exit(), 0)

    def test_blank_backend_command(self):
        self.shows_and_ends_when_closed("   ", "zirorez could not start.")

    def test_ready_backend(self):
        # A stand-in backend that serves data/page.
        self.shows_and_ends_when_closed(
            f"/usr/bin/python3 {DATA}/ready_backend.py {DATA}/page", "Served by the test backend")


if __name__ == "__main__":
    harness.main()
