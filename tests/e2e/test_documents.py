#!/usr/bin/python3
"""Documents given in the window reach the backend's page as a later
launch's do: files dragged from another program (a small drag source of the
test's own, driven by the pointer) and dropped on the window, and files
chosen with File › Open…. The page reports each change event of its
multi-file input with every file's name and content, so the test sees which
files arrived together and that their bytes are the ones on disk; and it
reports a drop or a navigation that it would see itself, which must not
come."""
import base64
import json
import os
import subprocess
import time

import harness

PAGE = """<!doctype html><title>documents test</title>
<p>documents test</p><input type="file" multiple id="files">
<script>""" + harness.FILES_OF_CHANGE + """
function report(what) { fetch('/report', {method: 'POST', body: JSON.stringify(what)}); }
document.getElementById('files').addEventListener('change', async function (event) {
  report({change: await filesOf(event)});
});
for (const kind of ['dragenter', 'drop']) {
  window.addEventListener(kind, function () { report({browser: kind}); });
}
window.addEventListener('pagehide', function () { report({browser: 'pagehide'}); });
fetch('/ping');
</script>"""

DRAG_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "drag_source.py")
# Where the drag source's window goes: right of the zirorez window.
SOURCE_AT = (1340, 40)


class Documents(harness.AppTestCase):
    def setUp(self):
        super().setUp()
        self.log = self.sandbox.path("backend.jsonl")
        self.folder = self.sandbox.path("statements")
        os.makedirs(self.folder)
        # Byte for byte: every byte value, and a name the URI must escape.
        self.files = [("März \"Q1\" #1.csv", bytes(range(256)) * 3 + b"\r\n\0end"),
                      ("scan 2.PDF", b"%PDF-1.4\n" + bytes(range(255, -1, -1)))]
        for name, content in self.files:
            with open(os.path.join(self.folder, name), "wb") as f:
                f.write(content)
        self.paths = [os.path.join(self.folder, name) for name, _ in self.files]

    def reports(self):
        return [json.loads(r["body"]) for r in harness.read_log(self.log)
                if r["method"] == "POST" and r["path"] == "/report"]

    def events(self):
        """Each change event the page reported: [(name, content bytes)]."""
        return [[(f["name"], base64.b64decode(f["b64"])) for f in r["change"]]
                for r in self.reports() if "change" in r]

    def start(self, **options):
        backend = harness.recording_backend_command(self.sandbox, self.log, page=PAGE, **options)
        return self.launch(backend=backend)

    def page_shown(self):
        harness.wait_until(lambda: any(r["path"] == "/ping" for r in harness.read_log(self.log)),
                           what="the backend's page")

    def drag(self, app, files):
        """Drags `files` from the drag source onto the middle of the window
        with the pointer; the drag source's word on how the drag ended."""
        source = subprocess.Popen([harness.PYTHON, DRAG_SOURCE, *map(str, SOURCE_AT), *files],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (source.kill(), source.wait(), source.stdout.close()))
        self.assertEqual(source.stdout.readline().strip(), "ready")
        window = harness.wait_until(lambda: harness.windows_named("^drag source$", source.pid),
                                    what="the drag source's window")[0]
        sx, sy, sw, sh = harness.window_geometry(window)
        x, y, width, height = harness.window_geometry(app.window())
        start = (sx + sw // 2, sy + sh // 2)
        end = (x + width // 2, y + height // 2)
        harness.xdotool("mousemove", "--sync", *start)
        harness.xdotool("mousedown", 1)
        # Past the drag threshold, then over to the window in steps, each
        # answered by the target before the next.
        for step in range(1, 11):
            harness.xdotool("mousemove", "--sync",
                            start[0] + (end[0] - start[0]) * step // 10,
                            start[1] + (end[1] - start[1]) * step // 10)
            time.sleep(0.1)
        time.sleep(0.5)
        harness.xdotool("mouseup", 1)
        return source.stdout.readline().strip()

    def test_files_dropped_on_the_page_arrive_in_one_change_event(self):
        app = self.start()
        self.page_shown()
        self.assertEqual(self.drag(app, self.paths), "dropped copy")
        events = harness.wait_until(self.events, what="the dropped files")
        self.assertEqual(events, [self.files])
        # Not a browser drop: the page saw no drag and stayed where it was.
        self.assertEqual([r for r in self.reports() if "browser" in r], [])
        self.assertFalse(app.exited(), "the program ended")

    def test_files_dropped_on_the_start_page_arrive_with_the_first_load(self):
        ready = self.sandbox.path("ready")
        # The backend says nothing until the file `ready` is there: the
        # start page shows meanwhile.
        app = self.start(ready_once=ready)
        app.window()
        self.assertEqual(self.drag(app, self.paths), "dropped copy")
        open(ready, "w").close()
        events = harness.wait_until(self.events, what="the files dropped on the start page")
        self.assertEqual(events, [self.files])
        self.assertEqual([r for r in self.reports() if "browser" in r], [])

    def test_nothing_takes_a_drop_once_the_backend_could_not_start(self):
        app = self.launch(backend=self.sandbox.path("no-such-backend"))
        app.wait_for_text("could not start")
        self.assertEqual(self.drag(app, self.paths), "refused")
        self.assertFalse(app.exited(), "the program ended")

    def test_open_chooses_two_files(self):
        # The user's documents folder holds the two statements and a file
        # that is not a document the program reads.
        with open(os.path.join(self.sandbox.xdg["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write(f'XDG_DOCUMENTS_DIR="{self.folder}"\n')
        with open(os.path.join(self.folder, "notes.txt"), "wb") as f:
            f.write(b"not a statement")
        app = self.start()
        self.page_shown()
        app.key("ctrl+o")
        dialog = app.dialog("Open")
        # It opens in the documents folder, showing the documents: all of
        # them chosen, and Open.
        harness.xdotool("windowfocus", "--sync", dialog, check=False)
        time.sleep(1.0)
        harness.xdotool("key", "--clearmodifiers", "ctrl+a")
        time.sleep(0.5)
        harness.xdotool("key", "--clearmodifiers", "alt+o")
        events = harness.wait_until(self.events, what="the chosen files")
        self.assertEqual([sorted(e) for e in events], [sorted(self.files)])
        harness.wait_until(lambda: not harness.windows_named("^Open$", app.pid),
                           what="the chooser to close")


if __name__ == "__main__":
    harness.main()
