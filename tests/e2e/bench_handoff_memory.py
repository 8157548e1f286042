#!/usr/bin/python3
"""Memory and time of handing launch files to the page, for one or two
builds side by side in the same run, under an X display:

    xvfb-run -a -s "-screen 0 1600x1000x24" /usr/bin/python3 \\
        tests/e2e/bench_handoff_memory.py --zirorez build/release/src/main/zirorez \\
        [--compare LABEL=OTHER/zirorez]... [--runs 3]

Two cases: one statement of 100 MiB with ten files of 64 KiB (one name not
ASCII), and five statements of 100 MiB (two names not ASCII). For each
build and case it reports, once the page's input has its files: the
shell's peak resident memory (VmHWM), the web process's peak, and the time
from starting the program to the page's change event (which the page
posts to the recording backend; its arrival time is the backend's), and
from the page's load to that event. The page checks names and sizes;
medians over the runs, the builds taking turns so that both meet the
same machine.
"""
import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

MiB = 1024 * 1024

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

CASES = {
    "100 MiB + ten small": [("Kontoauszug März 2024.pdf", 100 * MiB)] +
                           [(f"account-{i}.csv", 64 * 1024) for i in range(1, 11)],
    "five of 100 MiB": [("statement-1.pdf", 100 * MiB), ("выписка-2.pdf", 100 * MiB),
                        ("statement-3.pdf", 100 * MiB), ("明細書-4.pdf", 100 * MiB),
                        ("statement-5.pdf", 100 * MiB)],
}


def reports(log, name):
    return [(e["t"], json.loads(e["body"])) for e in harness.read_log(log)
            if e["path"] == "/report" and json.loads(e["body"]).get("event") == name]


def hand_off(sandbox, program, files):
    harness.ZIROREZ = program
    log = sandbox.path(f"requests-{len(os.listdir(sandbox.root))}.jsonl")
    backend = harness.recording_backend_command(sandbox, log, PAGE)
    started = time.time()
    app = harness.App(sandbox, [p for p, _ in files], sandbox.env(backend))
    try:
        web = harness.wait_until(lambda: harness.web_processes(app.pid), 120, 0.05, "the web process")
        web_peak = 0
        # The web process's peak is read while it lives; the shell's at the end.
        while not reports(log, "change"):
            web_peak = max(web_peak, harness.status_kib(web, "VmHWM"))
            if time.time() - started > 600:
                raise AssertionError("the files did not arrive")
            time.sleep(0.05)
        arrived, change = reports(log, "change")[0]
        web_peak = max(web_peak, harness.status_kib(web, "VmHWM"))
        received = [(f["name"], f["size"]) for f in change["files"]]
        expected = [(name, os.path.getsize(path)) for path, name in files]
        assert received == expected, (received, expected)
        shell_peak = harness.status_kib([app.pid], "VmHWM")
        loaded = reports(log, "load")[0][0]
        return shell_peak / 1024, web_peak / 1024, arrived - started, arrived - loaded
    finally:
        app.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zirorez", required=True)
    parser.add_argument("--compare", action="append", default=[], metavar="LABEL=ZIROREZ",
                        help="another build's zirorez, measured alongside (repeatable)")
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    programs = {"this build": os.path.abspath(options.zirorez)}
    for other in options.compare:
        label, _, program = other.rpartition("=")
        programs[label or f"compared {len(programs)}"] = os.path.abspath(program)
    if not os.environ.get("DISPLAY"):
        sys.exit("no X display: run under xvfb-run -a")
    sandbox = harness.Sandbox()
    rows = []
    try:
        for case, names in CASES.items():
            folder = sandbox.path(case.replace(" ", "-"))
            os.makedirs(folder)
            files = []
            for name, size in names:
                path = os.path.join(folder, name)
                with open(path, "wb") as f:
                    f.write(os.urandom(size))
                files.append((path, name))
            runs = {label: [] for label in programs}
            for _ in range(options.runs):
                for label, program in programs.items():
                    runs[label].append(hand_off(sandbox, program, files))
            for label in programs:
                rows.append((case, label, *(statistics.median(r[i] for r in runs[label])
                                            for i in range(4))))
            for path, _ in files:
                os.remove(path)
    finally:
        sandbox.remove()

    print(f"\nHanding off launch files, median of {options.runs} runs")
    print(f"{'case':22}{'build':14}{'shell peak MiB':>16}{'web peak MiB':>14}"
          f"{'launch→change s':>17}{'load→change s':>15}")
    for case, label, shell, web, seconds, after_load in rows:
        print(f"{case:22}{label:14}{shell:16.1f}{web:14.1f}{seconds:17.2f}{after_load:15.2f}")


if __name__ == "__main__":
    main()
