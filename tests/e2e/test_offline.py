#!/usr/bin/python3
"""The backend's page reaches its own backend and nothing else: it fetches
its own data and shows it, while its requests to another origin (an image,
a stylesheet, a script, fetch, XMLHttpRequest, a WebSocket, an EventSource,
a beacon, a frame, a font) reach nothing. A listener on another port of
127.0.0.1 records every connection it accepts; the test backend records
every request it gets. The page says on screen once each of its requests
to the other origin has ended."""
import harness

PAGE = """<!doctype html><meta charset="utf-8"><title>offline</title>
<style>body{font:22px sans-serif;margin:24px}</style>
<h1>Offline test page</h1>
<p id="own">Own data waiting</p>
<p id="elsewhere">Elsewhere waiting</p>
<script>
var other = "http://127.0.0.1:{other}";
navigator.sendBeacon(other + "/beacon", "statement");
var frame = document.createElement("iframe");
frame.src = other + "/frame";
document.body.appendChild(frame);
var kinds = ["image", "stylesheet", "script", "fetch", "xhr", "websocket", "eventsource", "font"];
var ended = {};
function end(kind) {
  ended[kind] = true;
  if (kinds.every(function (k) { return ended[k]; }))
    document.getElementById("elsewhere").textContent = "Elsewhere all ended";
}
var image = new Image();
image.onload = image.onerror = function () { end("image"); };
image.src = other + "/image";
var sheet = document.createElement("link");
sheet.rel = "stylesheet";
sheet.onload = sheet.onerror = function () { end("stylesheet"); };
sheet.href = other + "/stylesheet";
document.head.appendChild(sheet);
var script = document.createElement("script");
script.onload = script.onerror = function () { end("script"); };
script.src = other + "/script";
document.head.appendChild(script);
fetch(other + "/fetch", {method: "POST", body: "statement"}).then(
    function () { end("fetch"); }, function () { end("fetch"); });
var xhr = new XMLHttpRequest();
xhr.onloadend = function () { end("xhr"); };
xhr.open("GET", other + "/xhr");
xhr.send();
try {
  var socket = new WebSocket("ws://127.0.0.1:{other}/socket");
  socket.onerror = socket.onclose = function () { end("websocket"); };
} catch (error) { end("websocket"); }
var source = new EventSource(other + "/events");
source.onerror = function () { source.close(); end("eventsource"); };
new FontFace("statement", "url(" + other + "/font)").load().then(
    function () { end("font"); }, function () { end("font"); });
fetch("/ping?own").then(function (response) {
  document.getElementById("own").textContent = "Own data status " + response.status;
});
</script>"""


class Offline(harness.AppTestCase):
    def test_page_reaches_its_backend_and_nothing_else(self):
        other = harness.Listener()
        self.addCleanup(other.close)
        log = self.sandbox.path("requests.jsonl")
        backend = harness.recording_backend_command(
            self.sandbox, log, PAGE.replace("{other}", str(other.port)))
        app = self.launch(backend=backend)
        app.wait_for_text("Offline test page", "Own data status 204", "Elsewhere all ended")
        self.assertEqual((other.accepted, other.received), (0, []),
                         "connections reached the other origin")
        self.assertEqual([e["path"] for e in harness.read_log(log)], ["/", "/ping?own"])


if __name__ == "__main__":
    harness.main()
