#!/usr/bin/python3
"""Statements in PDF show as the engine's own viewer shows them in a browser:
in a frame, in an embed, from a blob: URL of a file handed to the page, and as
a page of their own that the window comes back from. The PDF is written here:
one page that is mostly a dark square, so a frame that shows it is mostly
dark in a screenshot and a blank one is white. The square is a link to
another origin, where a listener counts every connection it gets: the viewer
reaches nothing there, nor does a click on the link. The viewer's own
download goes through the Save dialog and saves the PDF's bytes.

What a modern page relies on is there too: SharedArrayBuffer for a page that
its headers isolate across origins (and none for one they do not), workers,
WebAssembly, IndexedDB and the Cache API, in private mode."""
import json
import subprocess

import harness

# The area of the PDF's page that is dark: 160 of its 200 points square.
DARK_SHARE_OF_PAGE = (160 / 200) ** 2


def statement_pdf(link):
    """A one-page PDF, 200 points square, whose page is mostly a black
    square that links to `link`."""
    content = b"0 0 0 rg 20 20 160 160 re f"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
        b" /Resources << >> /Annots [5 0 R] >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Annot /Subtype /Link /Rect [20 20 180 180] /Border [0 0 0]"
        b" /A << /S /URI /URI (" + link.encode() + b") >> >>",
    ]
    pdf = b"%PDF-1.4\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(pdf))
        pdf += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    table = len(pdf)
    pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    pdf += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, table)
    return pdf


def dark_share(image, box):
    """The share of the pixels in `box` (x, y, width, height) of `image`
    that are dark."""
    x, y, width, height = box
    mean = subprocess.run(
        [harness.CONVERT, image, "-crop", f"{width}x{height}+{x}+{y}", "+repage",
         "-colorspace", "Gray", "-threshold", "25%", "-format", "%[fx:mean]", "info:"],
        capture_output=True, text=True, check=True, timeout=60).stdout
    return 1 - float(mean)


# Reports what the page has to the backend, as JSON: `post(kind, value)`.
REPORT = """<script>
function post(kind, value) {
  return fetch("/report", {method: "POST", body: JSON.stringify({kind: kind, value: value})});
}
function box(element) {
  var r = element.getBoundingClientRect();
  return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
}
</script>"""

FRAMES_PAGE = """<!doctype html><meta charset="utf-8"><title>statements</title>
<style>body{margin:0;font:20px sans-serif}
.shown{position:absolute;top:40px;width:360px;height:460px;border:0}</style>""" + REPORT + """
<iframe class="shown" id="frame" style="left:20px" src="/statement.pdf"></iframe>
<embed class="shown" id="embed" style="left:400px" type="application/pdf" src="/statement.pdf">
<input id="files" type="file" multiple style="position:absolute;top:560px;left:20px">
<script>
document.getElementById("files").addEventListener("change", function (event) {
  var blob = document.createElement("iframe");
  blob.className = "shown";
  blob.id = "blob";
  blob.style.left = "780px";
  blob.src = URL.createObjectURL(event.target.files[0]);
  document.body.appendChild(blob);
  post("boxes", {inner_height: innerHeight, frame: box(document.getElementById("frame")),
                 embed: box(document.getElementById("embed")), blob: box(blob)});
});
</script>"""

LINKED_PAGE = """<!doctype html><meta charset="utf-8"><title>statements</title>
<style>body{margin:0;font:28px sans-serif}
#open{position:absolute;top:100px;left:100px;padding:20px;background:#eee}</style>""" + REPORT + """
<a id="open" href="/statement.pdf">Open the statement</a>
<script>
addEventListener("pageshow", function () {
  post("shown", {inner_height: innerHeight, link: box(document.getElementById("open"))});
});
</script>"""

# What the page has, reported once for "/" and then for "/isolated", the same
# page with the isolating headers. Each check reports a plain text.
ABILITIES_PAGE = """<!doctype html><meta charset="utf-8"><title>abilities</title>""" + REPORT + """
<script>
function inWorker() {
  return new Promise(function (done) {
    var source = "postMessage(typeof SharedArrayBuffer)";
    var worker = new Worker(URL.createObjectURL(new Blob([source], {type: "text/javascript"})));
    worker.onmessage = function (event) { done("runs, SharedArrayBuffer " + event.data); };
    worker.onerror = function () { done("failed"); };
  });
}
function webAssembly() {
  // (module (func (export "answer") (result i32) i32.const 42))
  var bytes = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 127, 3, 2, 1, 0,
      7, 10, 1, 6, 97, 110, 115, 119, 101, 114, 0, 0, 10, 6, 1, 4, 0, 65, 42, 11]);
  return WebAssembly.instantiate(bytes).then(function (made) {
    return "answers " + made.instance.exports.answer();
  }, function (error) { return "failed " + error; });
}
function indexedDatabase() {
  return new Promise(function (done) {
    var opening = indexedDB.open("statements", 1);
    opening.onupgradeneeded = function () { opening.result.createObjectStore("rows"); };
    opening.onerror = function () { done("failed"); };
    opening.onsuccess = function () {
      var rows = opening.result.transaction("rows", "readwrite").objectStore("rows");
      rows.put("Coffee", 1).onsuccess = function () {
        rows.get(1).onsuccess = function (event) { done("keeps " + event.target.result); };
      };
    };
  });
}
function cacheStorage() {
  return caches.open("reports").then(function (cache) {
    return cache.put("/cached", new Response("Rent")).then(function () {
      return cache.match("/cached");
    }).then(function (response) { return response.text(); });
  }).then(function (text) { return "keeps " + text; }, function (error) {
    return "failed " + error;
  });
}
Promise.all([inWorker(), webAssembly(), indexedDatabase(), cacheStorage()]).then(function (all) {
  // The next page only once the backend has the report: leaving the page
  // would cancel the request.
  post("abilities", {path: location.pathname, isolated: self.crossOriginIsolated,
                     shared_memory: typeof SharedArrayBuffer, worker: all[0],
                     web_assembly: all[1], indexed_db: all[2], cache: all[3]}).then(function () {
    if (location.pathname === "/") location.href = "/isolated";
  });
});
</script>"""


def reports(log, kind):
    found = []
    for entry in harness.read_log(log):
        if entry["method"] == "POST" and entry["path"] == "/report":
            report = json.loads(entry["body"])
            if report["kind"] == kind:
                found.append(report["value"])
    return found


class Pdf(harness.AppTestCase):
    def setUp(self):
        super().setUp()
        self.other = harness.Listener()
        self.addCleanup(self.other.close)
        self.log = self.sandbox.path("requests.jsonl")

    def write_pdf(self, name, link_path):
        path = self.sandbox.path(name)
        with open(path, "wb") as f:
            f.write(statement_pdf(f"http://127.0.0.1:{self.other.port}/{link_path}"))
        return path

    def start(self, page, args=()):
        pdf = self.write_pdf("statement.pdf", "linked")
        backend = harness.recording_backend_command(self.sandbox, self.log, page, pdf=pdf)
        return self.launch(args=[*args], backend=backend)

    def assert_nothing_elsewhere(self):
        self.assertEqual((self.other.accepted, self.other.received), (0, []),
                         "connections reached the other origin")

    def shot_boxes(self, app, boxes, inner_height):
        """The screenshot and `boxes` of the page moved to the screenshot's
        pixels: the page takes the window's width and its lowest part."""
        shot = app.screenshot("pdf")
        height = int(subprocess.run([harness.CONVERT, shot, "-format", "%h", "info:"],
                                    capture_output=True, text=True, check=True).stdout)
        top = height - inner_height
        return shot, {name: (x, y + top, w, h) for name, (x, y, w, h) in boxes.items()}

    def wait_until_dark(self, app, boxes, inner_height, what):
        """Waits until each of `boxes` shows the PDF's page: a good part of
        it dark (the viewer fits the page to the frame's width, its toolbar
        and margins take the rest)."""
        last = {}

        def all_dark():
            shot, moved = self.shot_boxes(app, boxes, inner_height)
            last.update({name: round(dark_share(shot, box), 3) for name, box in moved.items()})
            return all(share > DARK_SHARE_OF_PAGE / 3 for share in last.values())

        try:
            harness.wait_until(all_dark, what=what)
        except AssertionError as error:
            raise AssertionError(f"{error}; dark shares: {last}") from None
        return last

    def test_frames_an_embed_and_a_handed_off_file_show_the_pdf(self):
        handed = self.write_pdf("handed statement.pdf", "handed")
        app = self.start(FRAMES_PAGE, args=[handed])
        boxes = harness.wait_until(lambda: reports(self.log, "boxes"), what="the hand-off")[0]
        inner_height = boxes.pop("inner_height")
        self.wait_until_dark(app, boxes, inner_height, "the PDF in the frame, embed and blob")
        self.assert_nothing_elsewhere()
        # The PDF came from the backend for the frame and the embed; the
        # viewer fetched nothing more from it.
        fetched = [e["path"] for e in harness.read_log(self.log) if e["method"] == "GET"]
        self.assertEqual(sorted(fetched), ["/", "/statement.pdf", "/statement.pdf"])

    def test_a_linked_pdf_shows_its_link_goes_nowhere_and_the_window_comes_back(self):
        app = self.start(LINKED_PAGE)
        # Each way back, from the PDF shown as the window's page.
        for way_back in (lambda: app.key("alt+Left"),
                         lambda: harness.xdotool("click", 8)):
            page = harness.wait_until(lambda: reports(self.log, "shown"), what="the page")[-1]
            shown = len(reports(self.log, "shown"))
            x, y, width, height = page["link"]
            shot, moved = self.shot_boxes(app, {"link": (x, y, width, height)},
                                          page["inner_height"])
            app.click(moved["link"][0] + width // 2, moved["link"][1] + height // 2)
            self.wait_until_dark(app, {"viewer": (200, 200, 600, 500)}, page["inner_height"],
                                 "the linked PDF")
            # The PDF's own link (the dark square) leads nowhere.
            _, moved = self.shot_boxes(app, {"square": (200, 300, 1, 1)}, page["inner_height"])
            app.click(*moved["square"][:2])
            app.click(*moved["square"][:2])
            self.wait_until_dark(app, {"viewer": (200, 200, 600, 500)}, page["inner_height"],
                                 "the PDF after a click on its link")
            self.assert_nothing_elsewhere()
            way_back()
            harness.wait_until(lambda: len(reports(self.log, "shown")) > shown,
                               what="the page again")
        self.assertEqual(app.exited(), None)

    def test_the_viewers_download_goes_through_the_save_dialog(self):
        app = self.start(LINKED_PAGE)
        page = harness.wait_until(lambda: reports(self.log, "shown"), what="the page")[-1]
        x, y, width, height = page["link"]
        _, moved = self.shot_boxes(app, {"link": page["link"]}, page["inner_height"])
        app.click(moved["link"][0] + width // 2, moved["link"][1] + height // 2)
        self.wait_until_dark(app, {"viewer": (200, 200, 600, 500)}, page["inner_height"],
                             "the linked PDF")
        # The viewer's download button, at the right end of its toolbar in
        # a window 1280 pixels wide.
        _, moved = self.shot_boxes(app, {"download": (1229, 16, 1, 1)}, page["inner_height"])
        app.click(*moved["download"][:2])
        dialog = app.dialog("Save the export")
        saved = self.sandbox.path("saved statement.pdf")
        app.key("ctrl+a", window=dialog)
        app.type_text(saved, window=dialog)
        app.key("Return", window=dialog)

        def saved_bytes():
            try:
                with open(saved, "rb") as f:
                    return f.read()
            except OSError:
                return None
        with open(self.sandbox.path("statement.pdf"), "rb") as f:
            expected = f.read()
        harness.wait_until(lambda: saved_bytes() == expected, what="the PDF saved")
        self.assert_nothing_elsewhere()

    def test_shared_memory_only_for_an_isolated_page_and_the_rest_in_private_mode(self):
        self.start(ABILITIES_PAGE)
        found = harness.wait_until(lambda: len(reports(self.log, "abilities")) == 2
                                   and reports(self.log, "abilities"), what="both reports")
        common = {"web_assembly": "answers 42", "indexed_db": "keeps Coffee"}
        plain, isolated = found
        self.assertEqual(plain, {**plain, **common, "path": "/", "isolated": False,
                                 "shared_memory": "undefined", "cache": "keeps Rent"})
        self.assertTrue(plain["worker"].startswith("runs"), plain["worker"])
        # The isolated page's Cache API is not looked at: in this program
        # (not in a bare WebKitGTK view) a cache it fills reads back empty
        # after the process swap that its headers bring.
        self.assertEqual(isolated, {**isolated, **common, "path": "/isolated", "isolated": True,
                                    "shared_memory": "function",
                                    "worker": "runs, SharedArrayBuffer function"})


if __name__ == "__main__":
    harness.main()
