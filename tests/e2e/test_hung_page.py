#!/usr/bin/python3
"""A page that stops responding: a script that never ends blocks its own
web process. The user is asked, in a dialog over the main window, to wait
or to reload; waiting closes the question until it is asked again, and
reloading brings the page back in a new process. The dialog is found by
its window's title and its parent by the window's WM_TRANSIENT_FOR
property; the page's loads are read from the backend's log."""
import os
import re
import subprocess

import harness

TITLE = "Page not responding"
# The first load hangs; once the gate file exists, a load reports back.
PAGE = """<!doctype html><meta charset="utf-8"><title>hung</title>
<style>body{font:20px sans-serif;margin:24px}</style>
<h1>Hung page test</h1>
<script>
fetch('/gate').then(function (r) {
  if (r.status === 204) { fetch('/ping?back'); return; }
  fetch('/ping?hanging').then(function () { while (true) {} });
});
</script>"""


def transient_for(window):
    out = subprocess.run(["xprop", "-id", str(window), "WM_TRANSIENT_FOR"], capture_output=True,
                         text=True, check=True).stdout
    match = re.search(r"window id # (0x[0-9a-f]+)", out)
    return int(match.group(1), 16) if match else None


class HungPage(harness.AppTestCase):
    def test_wait_then_reload(self):
        log = self.sandbox.path("requests.jsonl")
        gate = self.sandbox.path("gate")
        backend = harness.recording_backend_command(self.sandbox, log, PAGE, gate=gate)
        app = self.launch(backend=backend)
        main = app.window()
        harness.wait_until(lambda: any(e["path"] == "/ping?hanging"
                                       for e in harness.read_log(log)),
                           what="the page to start its endless script")
        with open(gate, "w"):
            pass

        def asked():
            # WebKit finds the process unresponsive when it does not answer
            # the view: a key for the page gives it something to answer.
            found = harness.windows_named("^" + TITLE + "$", app.pid)
            if not found:
                app.key("shift", window=main)
            return found

        dialog = harness.wait_until(asked, what="the question about the hung page",
                                    interval=1.0)[0]
        self.assertEqual(transient_for(dialog), main)

        # Wait (Escape): the question goes, and comes again while the page
        # still does not answer.
        app.key("Escape", window=dialog)
        harness.wait_until(lambda: not harness.windows_named("^" + TITLE + "$", app.pid),
                           what="the question to close")
        self.assertFalse(any(e["path"] == "/ping?back" for e in harness.read_log(log)))
        dialog = harness.wait_until(asked, what="the question to come again", interval=1.0)[0]

        # Reload: the page is back, in a new process, and the question gone.
        app.key("alt+r", window=dialog)
        harness.wait_until(lambda: any(e["path"] == "/ping?back" for e in harness.read_log(log)),
                           what="the page to load again")
        self.assertEqual(harness.windows_named("^" + TITLE + "$", app.pid), [])
        self.assertEqual([e["path"] for e in harness.read_log(log) if e["path"] == "/"],
                         ["/", "/"])
        app.close_window()
        self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    harness.main()
