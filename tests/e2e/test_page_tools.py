#!/usr/bin/python3
"""What the menu offers for the backend's page, used as a person does: Ctrl+P
opens the system's Print dialog over the main window, and printing to a file
gives a PDF with the page's text (read with pdftotext); the page's own
window.print() opens the same dialog; nothing prints on the start page.
Ctrl+F opens the find bar, a word typed there is found and F3 finds its next
occurrence, and Shift+F3 the one before (read from the page's own report of
its selection);
the page's alert, confirm and prompt are dialogs titled "zirorez" that belong
to the main window (read with xprop), and their answers reach the page. The
start page follows the dark preference that GTK gives the page (its
background read from the screen), with its failure sentence unchanged."""
import json
import os
import shutil
import subprocess
import time

import harness

# The page reports its selection and its dialogs' answers to the recording
# backend, which logs them: what the find bar found is what the page shows
# selected.
PAGE = """<!doctype html><meta charset="utf-8"><title>report</title>
<style>body{font:22px sans-serif;margin:24px}</style>
<h1>Quarterly report</h1>
<p id="first">Opening balance of the ledger</p>
<p id="second">Closing balance of the ledger</p>
<p id="third">Balance carried forward</p>
<script>
function report(what) {
  fetch("/report", {method: "POST", body: JSON.stringify(what)});
}
document.addEventListener("selectionchange", function () {
  var selection = getSelection();
  if (selection.rangeCount === 0 || selection.isCollapsed) return;
  var node = selection.anchorNode;
  var element = node.nodeType === 1 ? node : node.parentElement;
  report({selected: selection.toString(), in: element.id});
});
document.addEventListener("keydown", function (event) {
  if (event.key === "1") setTimeout(function () { alert("Report saved"); report({alerted: true}); });
  if (event.key === "2") setTimeout(function () { report({confirmed: confirm("Delete the row?")}); });
  if (event.key === "3") setTimeout(function () { report({prompted: prompt("Name", "ledger")}); });
  if (event.key === "4") setTimeout(function () { window.print(); report({printed: true}); });
});
</script>"""


def reports(log):
    return [json.loads(entry["body"]) for entry in harness.read_log(log)
            if entry["method"] == "POST" and entry["path"] == "/report"]


def script_dialog(app):
    """The dialog the page opened: the window titled "zirorez" that is not
    the main window."""
    return harness.wait_until(
        lambda: [w for w in harness.windows_named("^zirorez$", app.pid) if w != app.window()],
        what="the page's dialog")[0]


def transient_for(window):
    out = subprocess.run(["xprop", "-id", str(window), "WM_TRANSIENT_FOR"], capture_output=True,
                         text=True, timeout=30).stdout
    return int(out.rsplit("#", 1)[1], 16) if "#" in out else None


class PageTools(harness.AppTestCase):
    def start(self, env=None):
        log = self.sandbox.path("requests.jsonl")
        backend = harness.recording_backend_command(self.sandbox, log, PAGE)
        env = dict(env or self.sandbox.env(backend))
        env["ZIROREZ_BACKEND"] = backend
        app = self.launch(env=env)
        app.wait_for_text("Quarterly report")
        return app, log

    def wait_report(self, log, key, after=0):
        return harness.wait_until(
            lambda: next((r for r in reports(log)[after:] if key in r), None),
            what=f"the page's report of {key!r}")

    def wait_selection(self, log, after, where):
        """Waits until the page's latest report of its selection, of those
        after the first `after`, is the word in the paragraph `where`."""
        def latest():
            found = [(r["selected"].lower(), r["in"]) for r in reports(log)[after:]
                     if "selected" in r]
            return found[-1:] == [("balance", where)]
        try:
            harness.wait_until(latest, what=f"the match in {where!r}")
        except AssertionError:
            seen = [r for r in reports(log)[after:] if "selected" in r]
            raise AssertionError(f"the match is not in {where!r}: the page reported {seen}") \
                from None

    def test_ctrl_p_prints_the_page_to_a_file(self):
        # Only GTK's own "Print to File" printer, wherever the tests run.
        settings = os.path.join(self.sandbox.xdg["XDG_CONFIG_HOME"], "gtk-3.0")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-print-backends=file\n")
        app, _ = self.start()
        app.key("ctrl+p")
        dialog = app.dialog("Print")
        self.assertEqual(transient_for(dialog), app.window())
        # The printer list fills in as GTK finds the printers; it has the
        # keyboard: the one printer, then Enter.
        harness.wait_until(lambda: harness.find_phrase(app.window_words(dialog), "Print to File"),
                           what="the file printer in the list")
        app.key("Down", window=dialog)
        time.sleep(0.5)
        app.key("Return", window=dialog)
        printed = os.path.join(self.sandbox.work, "output.pdf")
        harness.wait_until(lambda: os.path.exists(printed) and os.path.getsize(printed) > 0
                           and not harness.windows_named("^Print$", app.pid),
                           what="the printed file")
        text = subprocess.run(["pdftotext", printed, "-"], capture_output=True, text=True,
                              check=True, timeout=60).stdout
        for line in ["Quarterly report", "Opening balance of the ledger", "Balance carried forward"]:
            self.assertIn(line, text)

    def test_the_pages_own_print_opens_the_same_dialog(self):
        app, log = self.start()
        app.key("4")
        dialog = app.dialog("Print")
        self.assertEqual(transient_for(dialog), app.window())
        app.key("Escape", window=dialog)
        self.wait_report(log, "printed")

    def test_nothing_to_print_on_the_start_page(self):
        app = self.launch(backend="zirorez-e2e-no-such-program")
        app.wait_for_text("zirorez could not start.")
        app.key("ctrl+p")
        # The keys are taken in turn: once Help › About has opened, Ctrl+P
        # has been answered, and a Print dialog would be there.
        app.key("alt+h")
        app.key("Return")
        app.dialog("About zirorez")
        self.assertEqual(harness.windows_named("^Print$", app.pid), [])

    def test_ctrl_f_finds_and_f3_finds_the_next(self):
        app, log = self.start()
        app.key("ctrl+f")
        app.type_text("balance")
        # Each letter typed searches anew: the whole word ends in the first
        # paragraph.
        self.wait_selection(log, 0, "first")
        # (case, key, where the match is then)
        steps = [("F3", "F3", "second"), ("F3 again", "F3", "third"),
                 ("Shift+F3", "shift+F3", "second"), ("Enter", "Return", "third"),
                 ("round the end", "Return", "first"), ("Shift+Enter", "shift+Return", "third")]
        for case, key, where in steps:
            with self.subTest(case):
                seen = len(reports(log))
                app.key(key)
                self.wait_selection(log, seen, where)
        # Escape closes the bar and gives the page the keyboard: its own key
        # handler hears the next key.
        app.key("Escape")
        seen = len(reports(log))
        app.key("1")
        alert = script_dialog(app)
        app.key("Return", window=alert)
        self.wait_report(log, "alerted", seen)

    def test_dialogs_are_the_programs_own(self):
        app, log = self.start()
        # (case, key that opens it, what the user does, the page's report)
        cases = [("alert", "1", ["Return"], ("alerted", True)),
                 ("confirm accepted", "2", ["Return"], ("confirmed", True)),
                 ("confirm cancelled", "2", ["Escape"], ("confirmed", False)),
                 ("prompt answered", "3", ["ctrl+a", "type:Savings", "Return"],
                  ("prompted", "Savings")),
                 ("prompt cancelled", "3", ["Escape"], ("prompted", None))]
        for case, opener, answer, (key, value) in cases:
            with self.subTest(case):
                seen = len(reports(log))
                app.key(opener)
                dialog = script_dialog(app)
                self.assertEqual(transient_for(dialog), app.window())
                self.assertEqual(harness.windows_named("127\\.0\\.0\\.1", app.pid), [])
                for step in answer:
                    if step.startswith("type:"):
                        app.type_text(step[5:], window=dialog)
                    else:
                        app.key(step, window=dialog)
                self.assertEqual(self.wait_report(log, key, seen)[key], value)
                harness.wait_until(lambda: not harness.windows_named("^zirorez$", app.pid)[1:],
                                   what="the dialog to close")


def background(path):
    """The colour of the start page's top left corner, below the menu bar,
    as (red, green, blue)."""
    out = subprocess.run([harness.IMPORT.replace("import", "convert"), path, "-crop", "1x1+8+120",
                          "-format", "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]", "info:"],
                         capture_output=True, text=True, check=True, timeout=60).stdout
    return tuple(int(v) for v in out.split(","))


class DarkStartPage(harness.AppTestCase):
    def test_start_page_follows_the_dark_preference(self):
        # (case, GTK_THEME, the settings file's line, dark)
        cases = [("light", None, None, False),
                 ("dark theme", "Adwaita:dark", None, True),
                 ("dark preferred", None, "gtk-application-prefer-dark-theme=1", True)]
        for case, theme, setting, dark in cases:
            with self.subTest(case):
                settings = os.path.join(self.sandbox.xdg["XDG_CONFIG_HOME"], "gtk-3.0")
                shutil.rmtree(settings, ignore_errors=True)
                if setting:
                    os.makedirs(settings)
                    with open(os.path.join(settings, "settings.ini"), "w") as f:
                        f.write(f"[Settings]\n{setting}\n")
                env = self.sandbox.env("zirorez-e2e-no-such-program")
                env.pop("GTK_THEME", None)
                if theme:
                    env["GTK_THEME"] = theme
                app = self.launch(env=env)
                # The failure's sentence reads as in the light page.
                app.wait_for_text("zirorez could not start.",
                                  "The backend did not start: program not found")
                red, green, blue = background(app.screenshot(case.replace(" ", "-")))
                if dark:
                    self.assertLess(max(red, green, blue), 60, case)
                else:
                    self.assertGreater(min(red, green, blue), 240, case)
                app.stop()


if __name__ == "__main__":
    harness.main()
