#!/usr/bin/python3
"""The webview runs in private mode: a page that sets a cookie and stores
values in localStorage and IndexedDB can use them during the session, and
after the program has ended nothing of them is found in the user's home,
data, cache, config, state or runtime folders."""
import os
import secrets

import harness

PAGE = """<!doctype html><meta charset="utf-8"><title>storage</title>
<h1>Storage test page</h1>
<script>
localStorage.setItem('zirorez_e2e', '{local}');
sessionStorage.setItem('zirorez_e2e', '{local}');
var open = indexedDB.open('zirorez_e2e', 1);
open.onupgradeneeded = function () {{ open.result.createObjectStore('s'); }};
open.onsuccess = function () {{
  var tx = open.result.transaction('s', 'readwrite');
  tx.objectStore('s').put('{indexed}', 'k');
  tx.oncomplete = report;
}};
open.onerror = report;
function report() {{
  fetch('/report', {{method: 'POST', body: JSON.stringify({{
    local: localStorage.getItem('zirorez_e2e'), cookie: document.cookie}})}});
}}
</script>"""


class PrivateMode(harness.AppTestCase):
    def test_nothing_of_the_session_is_kept(self):
        cookie, local, indexed = (secrets.token_hex(12) for _ in range(3))
        log = self.sandbox.path("requests.jsonl")
        backend = harness.recording_backend_command(
            self.sandbox, log, PAGE.format(local=local, indexed=indexed), cookie=cookie)
        app = self.launch(backend=backend)
        report = harness.wait_until(
            lambda: [e for e in harness.read_log(log) if e["path"] == "/report"],
            what="the page's storage report")[0]
        # The storage worked during the session.
        self.assertIn(local, report["body"])
        self.assertIn(f"zirorez_e2e={cookie}", report["body"])
        self.assertIn(f"zirorez_e2e={cookie}", report["cookie"])
        origin_host = report["host"].encode()
        app.wait_for_text("Storage test page")

        started = harness.descendants(app.pid)
        app.close_window()
        app.wait_exit()
        harness.wait_until(lambda: not any(harness.alive(p) for p in started),
                           what="every process zirorez started to end")

        folders = [self.sandbox.home, self.sandbox.xdg["XDG_RUNTIME_DIR"]]
        for needle in (cookie.encode(), local.encode(), indexed.encode(),
                       local.encode("utf-16-le"), indexed.encode("utf-16-le"), origin_host):
            with self.subTest(needle=needle):
                self.assertEqual(self.sandbox.files_containing(needle, folders), [])


if __name__ == "__main__":
    harness.main()
