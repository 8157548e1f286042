#!/usr/bin/python3
"""The page's own full screen, under a window manager (openbox, started on
this test's own Xvfb display: with none, no window ever becomes full
screen). A click on the page calls requestFullscreen, as a page's button
does, and the page reports to the recording backend its fullscreenElement
and its inner size at each change. Full screen, the page fills the whole
screen, so the menu bar is gone; after Escape, or the page's own
exitFullscreen, the page is back at the window's page size below the menu
bar, and the window where it was. Entering and leaving at once, twice over,
leaves the program running and full screen working; the menu's keys still
work while the bar is hidden."""
import json
import subprocess

import harness

PAGE = """<!doctype html><meta charset="utf-8"><title>full screen</title>
<style>html,body{margin:0;height:100%;background:#fff}</style>
<script>
function report(event) {
  var full = document.fullscreenElement;
  fetch("/report", {method: "POST", body: JSON.stringify({
    event: event, full: full ? full.nodeName : null, inner: [innerWidth, innerHeight],
    screen: [screen.width, screen.height]})});
}
// A click enters full screen; the key "x" leaves it by the page's own call;
// the key "b" enters it and leaves it again as soon as it is in.
var leaveAtOnce = false;
function enter(leave) {
  leaveAtOnce = leave;
  document.documentElement.requestFullscreen().catch(function (error) {
    report("refused " + error.name);
  });
}
document.addEventListener("click", function () { enter(false); });
document.addEventListener("keydown", function (event) {
  if (event.key == "x") document.exitFullscreen();
  if (event.key == "b") enter(true);
});
document.addEventListener("fullscreenchange", function () {
  report("change");
  if (document.fullscreenElement && leaveAtOnce) document.exitFullscreen();
});
addEventListener("resize", function () { report("resize"); });
report("loaded");
</script>"""

SCREEN = [1600, 1000]  # the Xvfb screen that ctest gives this file


def reports(log):
    return [json.loads(entry["body"]) for entry in harness.read_log(log)
            if entry["method"] == "POST" and entry["path"] == "/report"]


def window_manager_running():
    root = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
                          text=True, timeout=30).stdout
    return "window id" in root


class FullScreen(harness.AppTestCase):
    def start(self):
        with open(self.sandbox.path("openbox.log"), "ab") as log:
            manager = subprocess.Popen(["openbox", "--sm-disable"], env=self.sandbox.env(),
                                       stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                       start_new_session=True)
        self.addCleanup(harness.kill_tree, manager)
        # The window is to be managed from its first showing.
        harness.wait_until(lambda: manager.poll() is not None or window_manager_running(),
                           what="the window manager")
        self.assertIsNone(manager.poll(), "openbox ended at once")
        self.log = self.sandbox.path("requests.jsonl")
        app = self.launch(backend=harness.recording_backend_command(self.sandbox, self.log, PAGE))
        loaded = self.wait_report(app, lambda r: r["event"] == "loaded")
        self.assertEqual(loaded["screen"], SCREEN)
        return app, loaded

    def wait_report(self, app, condition, after=0):
        """The first report from the `after`th on that meets `condition`."""
        def found():
            if app.exited() is not None:
                raise AssertionError(f"zirorez ended with status {app.exited()}; "
                                     f"see {self.sandbox.path('zirorez.stderr')}")
            return [r for r in reports(self.log)[after:] if condition(r)]
        return harness.wait_until(found, what="the page's report")[0]

    def enter(self, app):
        """Clicks the page into full screen and waits until it fills the
        screen. Returns the window's geometry from before."""
        before = harness.window_geometry(app.window())
        after = len(reports(self.log))
        app.click(400, 400)
        full = self.wait_report(app, lambda r: r["inner"] == SCREEN, after)
        self.assertEqual(full["full"], "HTML")
        self.assertEqual(harness.window_geometry(app.window()), (0, 0, *SCREEN))
        return before

    def wait_back(self, app, loaded, before, after):
        """Waits until the page is out of full screen at its starting size,
        below the menu bar, in the window where it was."""
        self.wait_report(app, lambda r: r["full"] is None and r["inner"] == loaded["inner"], after)
        harness.wait_until(lambda: harness.window_geometry(app.window()) == before,
                           what=f"the window back at {before}")

    def test_enter_and_leave(self):
        app, loaded = self.start()
        for how, key in [("Escape", "Escape"), ("the page's exitFullscreen", "x")]:
            with self.subTest(how):
                before = self.enter(app)
                after = len(reports(self.log))
                app.key(key)
                self.wait_back(app, loaded, before, after)

    def test_enter_and_leave_at_once(self):
        app, loaded = self.start()
        before = harness.window_geometry(app.window())
        for _ in range(2):
            # The page leaves as soon as it is in, and the user presses
            # Escape as soon as the click has gone.
            app.key("b")
            app.click(400, 400)
            app.key("Escape")
        self.assertIsNone(app.exited())
        # Full screen still comes and goes as it should.
        self.enter(app)
        after = len(reports(self.log))
        app.key("Escape")
        self.wait_back(app, loaded, before, after)

    def test_menu_keys_in_full_screen(self):
        # The menu bar is hidden, its keys are not: Ctrl+W closes the window
        # and the program ends, its backend stopped.
        app, _ = self.start()
        self.enter(app)
        backend = app.backend_pids("recording_backend.py")
        app.key("ctrl+w")
        self.assertEqual(app.wait_exit(), 0)
        self.assertFalse(any(harness.alive(pid) for pid in backend))


if __name__ == "__main__":
    harness.main()
