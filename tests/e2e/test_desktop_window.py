#!/usr/bin/python3
"""The window behaves as a desktop application's, not as a browser's, for a
user with a mouse and a keyboard: a right-click offers what edits and copies
(Copy on selected text) and nothing that opens, downloads or copies a link,
or goes back or reloads; a link to another origin cannot be fetched through
it (a listener there counts connections: none). Alt+F and Alt+E open the
menus while the page has the focus. A "Quit" button in the backend's page
that calls window.close() ends the program, and its backend with it."""
import subprocess

import harness

PAGE = """<!doctype html><meta charset="utf-8"><title>desktop</title>
<style>body{{font:22px sans-serif;margin:24px}} a{{color:#0B0B0C}} p{{margin:18px 0}}</style>
<h1>Desktop window page</h1>
<p><a href="http://127.0.0.1:{other}/statement.pdf">Elsewhere</a></p>
<p>Selectable</p>
<p><a href="#" onclick="window.close();return false">Quit</a></p>
<div style="height:400px"></div>"""

# What a browser's context menu offers and this window's must not.
BROWSER_ITEMS = ["Open Link", "Download Linked File", "Copy Link", "Back", "Forward",
                 "Reload", "Stop", "Inspect Element"]


def screen_words(app, name):
    """The words on the whole screen: a menu is a window of its own."""
    app.shots += 1
    path = app.sandbox.path(f"{name}-{app.shots}.png")
    subprocess.run([harness.IMPORT, "-silent", "-window", "root", path], check=True, timeout=60,
                   capture_output=True)
    return harness.read_words(path)


class DesktopWindow(harness.AppTestCase):
    def start(self, other_port):
        log = self.sandbox.path("requests.jsonl")
        backend = harness.recording_backend_command(self.sandbox, log, PAGE.format(other=other_port))
        app = self.launch(backend=backend)
        words = app.wait_for_text("Desktop window page", "Elsewhere", "Selectable", "Quit")
        return app, words, log

    def right_click(self, app, words, phrase):
        found = harness.find_phrase(words, phrase)
        self.assertTrue(found, f"{phrase!r} is not on screen")
        left, top, _, _ = harness.window_geometry(app.window())
        x, y = found[0].center
        harness.xdotool("mousemove", "--sync", left + x, top + y)
        harness.xdotool("click", 3)

    def test_context_menu_edits_and_copies_only(self):
        other = harness.Listener()
        self.addCleanup(other.close)
        app, words, _ = self.start(other.port)

        # Selected text: the menu shows, with Copy (the reading works).
        word = harness.find_phrase(words, "Selectable")[0]
        left, top, _, _ = harness.window_geometry(app.window())
        harness.xdotool("mousemove", "--sync", left + word.center[0], top + word.center[1])
        harness.xdotool("click", "--repeat", 2, 1)
        self.right_click(app, words, "Selectable")
        shown = harness.wait_until(
            lambda: (lambda w: harness.find_phrase(w, "Copy") and w)(screen_words(app, "text")),
            what="the context menu with Copy")
        for item in BROWSER_ITEMS:
            self.assertIsNone(harness.find_phrase(shown, item), f"{item!r} offered on text")
        harness.xdotool("key", "Escape")

        # The link to another origin and the page's empty part: no menu at
        # all. The keys that would pick a menu's first item change nothing.
        for phrase in ("Elsewhere", "Desktop window page"):
            self.right_click(app, words, phrase)
            harness.xdotool("key", "Down", "Return")
            seen = screen_words(app, "menu")
            for item in BROWSER_ITEMS:
                self.assertIsNone(harness.find_phrase(seen, item), f"{item!r} offered on {phrase}")
            self.assertTrue(harness.find_phrase(seen, "Desktop window page"),
                            "the page is gone")
        self.assertEqual((other.accepted, other.received), (0, []),
                         "the other origin was reached")

    def test_access_keys_open_the_menus(self):
        app, _, _ = self.start(9)
        for keys, items in (("alt+f", ["Exit"]), ("alt+e", ["Select All", "Paste"])):
            app.key(keys)
            harness.wait_until(
                lambda: all(harness.find_phrase(screen_words(app, "menu"), i) for i in items),
                what=f"{keys} to open its menu")
            harness.xdotool("key", "Escape")
            harness.xdotool("key", "Escape")

    def test_window_close_in_the_page_ends_the_program_and_its_backend(self):
        app, words, _ = self.start(9)
        started = harness.descendants(app.pid)
        backends = [p for p in started
                    if "recording_backend.py" in harness.process_table().get(p, (0, "", ""))[2]]
        self.assertTrue(backends, "no backend process found under zirorez")
        app.click_word(words, "Quit")
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual([p for p in backends if harness.alive(p)], [])


if __name__ == "__main__":
    harness.main()
