#!/usr/bin/python3
"""Downloads go through the Save dialog: each kind of export the demo page
offers (a blob URL, a data URL, an attachment from the backend) opens the
dialog titled "Save the export" with the proposed name, in the download
folder (the proposed name is read from the file that the dialog's own
choice writes, not off the screen); the file written is exactly the
export, where the user chooses; cancelling writes nothing."""
import hashlib
import os
import re
import subprocess

import harness
from test_handoff import STATEMENT

PROPOSED = "zirorez-summary.csv"

# (case, button on the page, what the user does in the dialog: take the
#  proposal, choose a path, cancel; the file name in the target folder)
EXPORTS = [
    ("blob URL", "Export blob", "proposed", "from-blob.csv"),
    ("data URL", "Export data", "proposed", "from-data.csv"),
    ("attachment", "Export server", "proposed", "from-server.csv"),
    ("attachment, cancelled", "Export server", "cancel", None),
    ("attachment, elsewhere", "Export server", "save", "chosen.csv"),
]


def expected_export(name, content):
    def field(text):
        return '"' + text.replace('"', '""') + '"' if any(c in text for c in ',"\r\n') else text
    return ("name,type,size,sha256,rows,first_date,last_date,total\n"
            f"{field(name)},text/csv,{len(content)},{hashlib.sha256(content).hexdigest()},"
            "3,2024-01-02,2024-02-10,1596.25\n").encode("utf-8")


class Downloads(harness.AppTestCase):
    def test_exports_are_saved_where_the_user_chooses(self):
        name = "statement, 2024.csv"
        statement = os.path.join(self.sandbox.work, name)
        with open(statement, "wb") as f:
            f.write(STATEMENT)
        record = self.sandbox.path("received.jsonl")
        app = self.launch([statement], backend=f"{harness.DEMO_BACKEND} --record {record}")
        harness.wait_until(lambda: harness.read_log(record), what="the statement to arrive")
        words = app.wait_for_text("1 statement received.", "Export blob", "Export data",
                                  "Export server")
        expected = expected_export(name, STATEMENT)
        target = self.sandbox.path("saved")
        os.makedirs(target)

        for case, button, action, file_name in EXPORTS:
            with self.subTest(case):
                app.click_word(words, button)
                dialog = app.dialog("Save the export")
                if action == "cancel":
                    app.key("Escape", window=dialog)
                elif action == "proposed":
                    app.key("Return", window=dialog)
                else:
                    app.key("ctrl+a", window=dialog)
                    app.type_text(os.path.join(target, file_name), window=dialog)
                    app.key("Return", window=dialog)
                harness.wait_until(lambda: not harness.windows_named("^Save the export$", app.pid),
                                   what="the dialog to close")
                if action == "proposed":
                    # Saved under the proposed name in the download folder
                    # (the home folder, which has no XDG download folder);
                    # moved away, so that the next proposal is made afresh.
                    proposed = os.path.join(self.sandbox.home, PROPOSED)
                    harness.wait_until(lambda: _content(proposed) == expected,
                                       what=f"{PROPOSED} to hold the export")
                    os.rename(proposed, os.path.join(target, file_name))
                elif action == "save":
                    path = os.path.join(target, file_name)
                    harness.wait_until(lambda: _content(path) == expected,
                                       what=f"{file_name} to hold the export")

        # Only what the user saved was written: the cancelled export left
        # nothing, neither in the target folder nor anywhere else.
        self.assertEqual(sorted(os.listdir(target)),
                         sorted(f for _, _, action, f in EXPORTS if action != "cancel"))
        leftovers = [os.path.join(base, f) for base, _, files in os.walk(self.sandbox.root)
                     for f in files if f.startswith("zirorez-summary")]
        self.assertEqual(leftovers, [])
        # The page is still there.
        app.wait_for_text("1 statement received.")


class FailedWrites(harness.AppTestCase):
    """An export that cannot be written where the user chose is told in a
    message box over the main window, by its name and the reason, and
    nothing of it is left there."""

    def test_a_failed_write_is_told_and_leaves_nothing(self):
        if os.geteuid() != 0:
            self.skipTest("mounting the small disks needs root")
        full = harness.mount_tmpfs(self, self.sandbox.path("full"), "size=256k", full=True)
        read_only = harness.mount_tmpfs(self, self.sandbox.path("read-only"), "ro,size=256k")
        cases = [("full disk", full, "no space left", ["filler"]),
                 ("read-only folder", read_only, "not allowed to write", [])]

        statement = os.path.join(self.sandbox.work, "statement.csv")
        with open(statement, "wb") as f:
            f.write(STATEMENT)
        app = self.launch([statement], backend=harness.DEMO_BACKEND)
        words = app.wait_for_text("1 statement received.", "Export server")
        for case, folder, reason, kept in cases:
            with self.subTest(case):
                app.click_word(words, "Export server")
                dialog = app.dialog("Save the export")
                app.key("ctrl+a", window=dialog)
                app.type_text(os.path.join(folder, "export.csv"), window=dialog)
                app.key("Return", window=dialog)
                harness.wait_until(lambda: not harness.windows_named("^Save the export$", app.pid),
                                   what="the dialog to close")
                message = harness.wait_until(lambda: _message_box(app), what="the message box")
                seen = app.window_words(message)
                for phrase in ("could not save", "export.csv", reason):
                    self.assertTrue(harness.find_phrase(seen, phrase),
                                    f"{phrase!r} not in {harness.text_of(seen)!r}")
                # Nothing at the place, and no part file beside it.
                self.assertEqual(sorted(os.listdir(folder)), kept)
                app.key("Return", window=message)
                harness.wait_until(lambda: not _message_box(app), what="the message box to close")
        # One message per failure, and the page is still there.
        app.wait_for_text("1 statement received.")


def _message_box(app):
    """The window of `app` other than its main window that belongs to the
    main window (its transient parent)."""
    main = app.window()
    for window in harness.windows_named(".*", app.pid):
        if window == main:
            continue
        found = subprocess.run(["xprop", "-id", str(window), "WM_TRANSIENT_FOR"],
                               capture_output=True, text=True).stdout
        owner = re.search(r"window id # (0x[0-9a-f]+)", found)
        if owner and int(owner.group(1), 16) == main:
            return window
    return None


def _content(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


if __name__ == "__main__":
    harness.main()
