#!/usr/bin/python3
"""Peak memory of the shell process while it hands launch files to the page,
under an X display:

    xvfb-run -a -s "-screen 0 1600x1000x24" /usr/bin/python3 \\
        tests/e2e/bench_handoff_memory.py --zirorez build/default/src/main/zirorez [--runs 3]

Eleven launch files, one of 100 MiB and ten of 64 KiB, are handed off once
with ASCII-only names and once with names in other scripts. For each, the
shell process's peak resident memory (VmHWM) is read once the page's input
has its files, beside the peak it had reached when the page had loaded and
the size of the hand-off script. Prints one table; medians over the runs.
"""
import argparse
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

MiB = 1024 * 1024
PREFIX_LENGTH = 484  # the hand-off script's fixed beginning

PAGE = """<!doctype html><meta charset="utf-8"><title>bench</title>
<input type="file" multiple>
<script>
function report(what) {
  fetch('/report', {method: 'POST', body: JSON.stringify(what)});
}
document.querySelector('input').addEventListener('change', function (e) {
  var files = Array.prototype.map.call(e.target.files, function (f) {
    return {name: f.name, size: f.size};
  });
  report({event: 'change', files: files});
});
addEventListener('load', function () { report({event: 'load'}); });
</script>"""

NAMES = {
    "ASCII-only": ["statement-2024.pdf"] + [f"account-{i}.csv" for i in range(1, 11)],
    "non-ASCII": ["Kontoauszug März 2024.pdf"] + [
        name for i in range(1, 6)
        for name in (f"выписка-{i}.csv", f"明細書-{i}.csv")],
}


def events(log, name):
    return [json.loads(e["body"]) for e in harness.read_log(log)
            if e["path"] == "/report" and json.loads(e["body"]).get("event") == name]


def quoted_length(name):
    # The name as the script holds it: a JSON string, every character outside
    # ASCII written as \\uXXXX escapes (the widest form the shell may use).
    return len(json.dumps(name, ensure_ascii=True))


def script_size(files):
    size = PREFIX_LENGTH + len("]);") + len(files) - 1
    for path, name in files:
        content = os.path.getsize(path)
        media = "application/pdf" if name.endswith(".pdf") else "text/csv"
        size += len("{name:,type:,b64:\"\"}") + quoted_length(name) + len(json.dumps(media))
        size += 4 * ((content + 2) // 3)
    return size


def hand_off(sandbox, files):
    log = sandbox.path(f"requests-{os.getpid()}-{len(os.listdir(sandbox.root))}.jsonl")
    backend = harness.recording_backend_command(sandbox, log, PAGE)
    app = harness.App(sandbox, [p for p, _ in files], sandbox.env(backend))
    try:
        harness.wait_until(lambda: events(log, "load"), 120, 0.05, "the page to load")
        at_load = harness.status_kib([app.pid], "VmHWM")
        changed = harness.wait_until(lambda: events(log, "change"), 300, 0.05,
                                     "the files to arrive")[0]
        received = [(f["name"], f["size"]) for f in changed["files"]]
        expected = [(name, os.path.getsize(path)) for path, name in files]
        assert received == expected, (received, expected)
        return at_load / 1024, harness.status_kib([app.pid], "VmHWM") / 1024
    finally:
        app.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zirorez", required=True)
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    harness.ZIROREZ = os.path.abspath(options.zirorez)
    if not os.environ.get("DISPLAY"):
        sys.exit("no X display: run under xvfb-run -a")
    sandbox = harness.Sandbox()
    rows = []
    try:
        for kind, names in NAMES.items():
            folder = sandbox.path(kind)
            os.makedirs(folder)
            files = []
            for i, name in enumerate(names):
                path = os.path.join(folder, name)
                with open(path, "wb") as f:
                    f.write(os.urandom(100 * MiB if i == 0 else 64 * 1024))
                files.append((path, name))
            runs = [hand_off(sandbox, files) for _ in range(options.runs)]
            script = script_size(files) / MiB
            at_load = statistics.median(r[0] for r in runs)
            peak = statistics.median(r[1] for r in runs)
            rows.append((kind, script, at_load, peak))
    finally:
        sandbox.remove()

    print(f"\nShell process peak memory (VmHWM) handing off eleven files, "
          f"median of {options.runs} runs")
    print(f"{'names':12}{'script MiB':>12}{'at load MiB':>13}{'peak MiB':>10}"
          f"{'peak-load':>11}{'/script':>9}")
    for kind, script, at_load, peak in rows:
        print(f"{kind:12}{script:12.1f}{at_load:13.1f}{peak:10.1f}{peak - at_load:11.1f}"
              f"{(peak - at_load) / script:9.2f}")


if __name__ == "__main__":
    main()
