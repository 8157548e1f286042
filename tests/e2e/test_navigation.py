#!/usr/bin/python3
"""The window stays on the backend's origin: links, scripts, a server
redirect and new-window requests that lead elsewhere are refused in the real
webview, and a refused navigation opens no connection to its target either
(no connection made ahead of the navigation, no DNS or other prefetch). A
listener on another port records every connection it accepts; the test
backend records every request. Each refused attempt is made several times,
and after each the page must still answer a click on its "Ping" button."""
import os

import harness

# (word on the page, element). {other} is the port of a listener on another
# origin, {port} the test backend's own port.
ATTEMPTS = [
    ("Otherport", '<a href="http://127.0.0.1:{other}/link">Otherport</a>'),
    ("Localhost", '<a href="http://localhost:{port}/by-name">Localhost</a>'),
    ("Secure", '<a href="https://127.0.0.1:{other}/tls">Secure</a>'),
    ("Fileurl", '<a href="{file_url}">Fileurl</a>'),
    ("Redirect", '<a href="/redirect">Redirect</a>'),
    ("Scripted", '<a href="#" onclick="location.href=\'http://127.0.0.1:{other}/script\';return false">Scripted</a>'),
    ("Popup", '<a href="#" onclick="window.open(\'http://127.0.0.1:{other}/popup\');return false">Popup</a>'),
    ("Windowopen", '<a href="#" onclick="window.open(\'/opened\');return false">Windowopen</a>'),
    ("Blank", '<a href="/blank" target="_blank">Blank</a>'),
]

# Each refused attempt is made this many times: a connection opened ahead of
# a navigation races with the refusal, so one click may not show it.
ROUNDS = 3

PAGE = """<!doctype html><meta charset="utf-8"><title>navigation</title>
<style>body{{font:20px sans-serif;margin:24px}} a{{display:inline-block;margin:6px 0;color:#0B0B0C}}</style>
<h1>Navigation test page</h1>
<p><a href="#" id="ping">Ping</a></p>
{attempts}
<p><a href="/ping-navigated">Sameorigin</a></p>
<script>
var count = 0;
document.getElementById('ping').onclick = function () {{
  fetch('/ping?' + (++count));
  return false;
}};
</script>"""


class Navigation(harness.AppTestCase):
    def test_navigation_off_the_backend_origin_is_refused(self):
        other = harness.Listener()
        self.addCleanup(other.close)
        marker = self.sandbox.path("local.html")
        with open(marker, "w") as f:
            f.write("<p>FILE PAGE OPENED</p>")
        attempts = "\n".join("<p>" + element.format(other=other.port, port="{port}",
                                                    file_url="file://" + marker) + "</p>"
                             for _, element in ATTEMPTS)
        log = self.sandbox.path("requests.jsonl")
        backend = harness.recording_backend_command(
            self.sandbox, log, PAGE.format(attempts=attempts),
            redirect_to=f"http://127.0.0.1:{other.port}/redirected")
        app = self.launch(backend=backend)
        words = app.wait_for_text("Navigation test page", "Ping", "Sameorigin",
                                  *(word for word, _ in ATTEMPTS))
        windows_before = harness.windows_named(".", app.pid)

        pings = 0
        for _ in range(ROUNDS):
            for word, _ in ATTEMPTS:
                app.click_word(words, word)
                app.click_word(words, "Ping")
                pings += 1
                harness.wait_until(lambda: any(e["path"] == f"/ping?{pings}"
                                               for e in harness.read_log(log)),
                                   what=f"the page to answer after a click on {word}")

        # A link on the backend's own origin is followed (the backend answers
        # it with 204, so the page stays).
        app.click_word(words, "Sameorigin")
        harness.wait_until(lambda: any(e["path"] == "/ping-navigated" for e in harness.read_log(log)),
                           what="the same-origin link to be followed")

        self.assertEqual((other.accepted, other.received), (0, []),
                         "connections reached the other origin")
        requests = harness.read_log(log)
        own_host = requests[0]["host"]
        self.assertEqual([e["host"] for e in requests], [own_host] * len(requests))
        self.assertEqual([e["path"] for e in requests if not e["path"].startswith("/ping")],
                         ["/"] + ["/redirect"] * ROUNDS)
        self.assertEqual(harness.windows_named(".", app.pid), windows_before)
        words = app.wait_for_text("Navigation test page")
        for foreign in ("FILE PAGE OPENED", "OTHER ORIGIN REACHED"):
            self.assertIsNone(harness.find_phrase(words, foreign))


if __name__ == "__main__":
    harness.main()
