#!/usr/bin/python3
"""A page that stops responding: a script that never ends blocks its own
web process. The user is asked, in a dialog over the main window, to wait
or to reload; waiting closes the question until it is asked again, and
reloading brings the page back in a new process. The dialog is found by
its window's title and its parent by the window's WM_TRANSIENT_FOR
property; the page's loads are read from the backend's log."""
import ctypes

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
    """The window that `window` is a dialog of: its WM_TRANSIENT_FOR
    property, as Xlib reads it."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XGetTransientForHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                         ctypes.POINTER(ctypes.c_ulong)]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    try:
        parent = ctypes.c_ulong(0)
        found = x11.XGetTransientForHint(display, window, ctypes.byref(parent))
        return parent.value if found else None
    finally:
        x11.XCloseDisplay(display)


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
