#!/usr/bin/python3
"""A later launch under a Wayland compositor that activates windows
(xdg_activation_v1): a headless sway of the test's own (harness.Sway), with
a session bus of the test's own. The running zirorez is on a workspace that
the user has left; a later launch with a statement and no activation token
of its own (as from a terminal) hands the statement over, and the
compositor, asked to activate the window, marks it as wanting attention
(sway's default for a window on a hidden workspace) or gives it the focus.
Read from the compositor's own report of its windows and from the page's
reports to the recording backend."""
import base64
import json
import os

import harness

PAGE = """<!doctype html><meta charset="utf-8"><title>activation</title>
<input type="file" multiple>
<script>""" + harness.FILES_OF_CHANGE + """
function report(text) {
  return fetch('/report', {method: 'POST', body: text});
}
document.querySelector('input').addEventListener('change', async function (event) {
  report('files ' + JSON.stringify(await filesOf(event)));
});
report('loaded');
</script>"""


class WaylandActivation(harness.AppTestCase):
    def setUp(self):
        super().setUp()
        self.sway = harness.Sway(self.sandbox)
        self.addCleanup(self.sway.stop)
        self.bus = harness.SessionBus(self.sandbox)
        self.addCleanup(self.bus.stop)
        self.log = self.sandbox.path("requests.jsonl")

    def env(self, backend):
        env = self.bus.env(self.sway.client_env(self.sandbox.env(backend)))
        env.pop("XDG_ACTIVATION_TOKEN", None)
        return env

    def reports(self, prefix):
        return [e["body"][len(prefix):] for e in harness.read_log(self.log)
                if e["path"] == "/report" and e["body"].startswith(prefix)]

    def view_of(self, app):
        views = [v for v in self.sway.views() if v["pid"] == app.pid]
        return views[0] if len(views) == 1 else None

    def attention(self, app):
        """Whether sway gives `app`'s one window the focus, and whether it
        marks it urgent."""
        view = self.view_of(app)
        return view["focused"], view["urgent"]

    def test_a_later_launch_marks_the_window_on_a_hidden_workspace(self):
        backend = harness.recording_backend_command(self.sandbox, self.log, PAGE)
        first = self.launch(env=self.env(backend))
        harness.wait_until(lambda: self.reports("loaded"), what="the backend's page")
        view = harness.wait_until(lambda: self.view_of(first), what="zirorez's window in sway")
        self.assertEqual(view["workspace"], "1")

        # The user goes to another workspace: the window neither has the
        # focus nor asks for attention.
        self.sway.message("workspace", "2")
        self.assertEqual(self.attention(first), (False, False))

        content = b"Date,Amount\r\n2024-03-01,-12.50\r\n\0\xff end"
        statement = self.sandbox.path("statement.csv")
        with open(statement, "wb") as f:
            f.write(content)
        later = self.launch([statement], env=self.env("/nonexistent/backend"))
        self.assertEqual(later.wait_exit(), 0)

        files = harness.wait_until(lambda: self.reports("files "), what="the statement on the page")
        self.assertEqual([[(f["name"], base64.b64decode(f["b64"])) for f in json.loads(r)]
                          for r in files], [[("statement.csv", content)]])
        def marked():
            attention = self.attention(first)
            return any(attention) and attention
        focused, urgent = harness.wait_until(marked, what="sway to mark zirorez's window or focus it")
        print(f"\n  sway: focused {focused}, urgent {urgent}", end=" ")
        self.assertIsNone(first.exited())


if __name__ == "__main__":
    harness.main(display="none")
