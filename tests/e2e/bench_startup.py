#!/usr/bin/python3
"""Start-up and hand-off figures for zirorez, under an X display:

    xvfb-run -a -s "-screen 0 1600x1000x24" /usr/bin/python3 tests/e2e/bench_startup.py \\
        --zirorez build/default/src/main/zirorez [--runs 5]

1. Start-up: seconds from launch until the backend page's load event, and the
   resident memory of the whole process tree once the page has loaded, for
   zirorez with a backend that announces itself at once, side by side with
   WebKitGTK's MiniBrowser loading the same page from the same backend.
2. Hand-off of one 100 MiB launch file: seconds from the backend page's load
   event to the input's change event, split at the moment the hand-off
   script starts to build the files in the page; and the CPU seconds that
   the shell process and the web process spent in that span.

3. With --old OTHER_ZIROREZ (another build, such as an earlier commit's):
   start order, this build and OTHER side by side, runs alternating: with a
   backend that is ready 1.0 s after it starts, seconds from launch until
   the backend has started and until the backend page's load event, and
   from the backend's readiness to that load event; and launch to load
   event with a backend that answers at once. --start-order-only skips 1
   and 2.

Prints one table; medians over the runs.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
MiB = 1024 * 1024

PAGE = """<!doctype html><meta charset="utf-8"><title>bench</title>
<h1>Bench page</h1><input type="file" multiple>
<script>
function report(what) {
  var body = JSON.stringify(Object.assign({t: Date.now()}, what));
  fetch('/report', {method: 'POST', body: body});
}
// The shell's hand-off script creates one DataTransfer before it decodes the
// files: that moment splits the shell's share from the page's.
var PlainDataTransfer = window.DataTransfer;
window.DataTransfer = function () { report({event: 'script'}); return new PlainDataTransfer(); };
document.querySelector('input').addEventListener('change', function (e) {
  report({event: 'change', files: e.target.files.length, bytes: e.target.files[0].size});
});
addEventListener('load', function () { report({event: 'load'}); });
</script>"""


def tree_memory(root_pids):
    """(sum of RSS, sum of PSS) in MiB over the given processes and their
    descendants."""
    pids = set()
    for pid in root_pids:
        pids.add(pid)
        pids.update(harness.descendants(pid))
    rss = harness.resident_kib(pids)
    pss = harness.status_kib(pids, "Pss", "smaps_rollup")
    return rss / 1024, pss / 1024


def events(log, name):
    return [json.loads(e["body"]) for e in harness.read_log(log)
            if e["path"] == "/report" and json.loads(e["body"]).get("event") == name]


def wait_event(log, name, timeout=120):
    return harness.wait_until(lambda: events(log, name), timeout, 0.02, f"the {name} event")[0]


def settle_memory(pids):
    # Memory after the page has loaded and the processes have settled a little.
    time.sleep(1.0)
    return tree_memory(pids)


def run_zirorez(sandbox, args=(), timeout=120, **backend_options):
    log = sandbox.path(f"requests-{time.monotonic_ns()}.jsonl")
    backend = harness.recording_backend_command(sandbox, log, PAGE, **backend_options)
    began = time.time()
    app = harness.App(sandbox, args, sandbox.env(backend))
    return app, log, began


def zirorez_startup(sandbox):
    app, log, began = run_zirorez(sandbox)
    try:
        loaded = wait_event(log, "load")["t"] / 1000 - began
        backends = [p for p in harness.descendants(app.pid) if "recording_backend" in
                    harness.process_table().get(p, (0, "", ""))[2]]
        rss, pss = settle_memory([app.pid])
        backend_rss, backend_pss = tree_memory(backends)
        return loaded, rss, pss, rss - backend_rss, pss - backend_pss
    finally:
        app.stop()


def minibrowser_startup(sandbox):
    log = sandbox.path(f"requests-{time.monotonic_ns()}.jsonl")
    page = sandbox.path("page.html")
    with open(page, "w") as f:
        f.write(PAGE)
    backend = subprocess.Popen([harness.PYTHON, harness.RECORDING_BACKEND, "--log", log, "--page", page],
                               stdout=subprocess.PIPE, text=True)
    url = backend.stdout.readline().split()[1]
    began = time.time()
    browser = subprocess.Popen([MINIBROWSER, url], env=sandbox.env(), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        loaded = wait_event(log, "load")["t"] / 1000 - began
        rss, pss = settle_memory([browser.pid])
        return loaded, rss, pss
    finally:
        for pid in [browser.pid, *harness.descendants(browser.pid)]:
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        browser.wait()
        backend.kill()
        backend.wait()


READY_AFTER = 1.0


def start_order(sandbox, program, ready_after):
    """(launch to backend start, launch to page load event, backend ready to
    load event) for `program`; the first and last are None for a backend
    that answers at once."""
    harness.ZIROREZ = program
    options = {} if ready_after is None else {"ready_after": str(ready_after)}
    app, log, began = run_zirorez(sandbox, **options)
    try:
        loaded = wait_event(log, "load")["t"] / 1000
        if ready_after is None:
            return None, loaded - began, None
        started = next(e["t"] for e in harness.read_log(log) if e["method"] == "START")
        return started - began, loaded - began, loaded - (started + ready_after)
    finally:
        app.stop()


def cpu_seconds(pid):
    return (harness.cpu_ticks(pid) or 0) / os.sysconf("SC_CLK_TCK")


def handoff(sandbox, path):
    app, log, _ = run_zirorez(sandbox, [path], timeout=300)
    samples, stop = [], threading.Event()

    def sample():
        while not stop.is_set():
            web = harness.web_processes(app.pid)
            samples.append((time.time(), cpu_seconds(app.pid), sum(cpu_seconds(p) for p in web)))
            time.sleep(0.05)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    try:
        loaded = wait_event(log, "load", 300)["t"] / 1000
        script = wait_event(log, "script", 300)["t"] / 1000
        changed = wait_event(log, "change", 300)
        assert changed["bytes"] == 100 * MiB, changed
        changed = changed["t"] / 1000
    finally:
        stop.set()
        sampler.join()
        app.stop()

    def cpu_at(t, column):
        before = [s for s in samples if s[0] <= t]
        return (before[-1] if before else samples[0])[column]

    shell_cpu = cpu_at(changed, 1) - cpu_at(loaded, 1)
    web_cpu = cpu_at(changed, 2) - cpu_at(loaded, 2)
    return changed - loaded, script - loaded, changed - script, shell_cpu, web_cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zirorez", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--old")
    parser.add_argument("--start-order-only", action="store_true")
    options = parser.parse_args()
    harness.ZIROREZ = os.path.abspath(options.zirorez)
    if not os.environ.get("DISPLAY"):
        sys.exit("no X display: run under xvfb-run -a")
    if options.old:
        compare_start_order(os.path.abspath(options.zirorez), os.path.abspath(options.old),
                            options.runs)
    if options.start_order_only:
        return
    harness.ZIROREZ = os.path.abspath(options.zirorez)
    sandbox = harness.Sandbox()
    try:
        ours, theirs, moves = [], [], []
        for _ in range(options.runs):
            ours.append(zirorez_startup(sandbox))
            theirs.append(minibrowser_startup(sandbox))
        big = sandbox.path("statement.bin")
        with open(big, "wb") as f:
            f.write(os.urandom(100 * MiB))
        for _ in range(options.runs):
            moves.append(handoff(sandbox, big))
    finally:
        sandbox.remove()

    def med(rows, i):
        return statistics.median(r[i] for r in rows)

    print(f"\nStart-up, median of {options.runs} runs")
    print(f"{'':34}{'zirorez':>12}{'MiniBrowser':>14}")
    print(f"{'launch to page load event (s)':34}{med(ours, 0):12.3f}{med(theirs, 0):14.3f}")
    print(f"{'RSS of process tree (MiB)':34}{med(ours, 1):12.1f}{med(theirs, 1):14.1f}")
    print(f"{'PSS of process tree (MiB)':34}{med(ours, 2):12.1f}{med(theirs, 2):14.1f}")
    print(f"{'  without the backend: RSS (MiB)':34}{med(ours, 3):12.1f}")
    print(f"{'  without the backend: PSS (MiB)':34}{med(ours, 4):12.1f}")
    print(f"\nHand-off of one 100 MiB file, median of {options.runs} runs")
    print(f"{'page load to change event (s)':34}{med(moves, 0):12.3f}")
    print(f"{'  load to hand-off script (s)':34}{med(moves, 1):12.3f}   read, encode, deliver: shell")
    print(f"{'  script to change event (s)':34}{med(moves, 2):12.3f}   decode, build files: page")
    print(f"{'  CPU of the shell process (s)':34}{med(moves, 3):12.3f}")
    print(f"{'  CPU of the web process (s)':34}{med(moves, 4):12.3f}")


def compare_start_order(new, old, runs):
    sandbox = harness.Sandbox()
    rows = {"new": {"slow": [], "fast": []}, "old": {"slow": [], "fast": []}}
    try:
        for _ in range(runs):
            for name, program in (("new", new), ("old", old)):
                rows[name]["slow"].append(start_order(sandbox, program, READY_AFTER))
                rows[name]["fast"].append(start_order(sandbox, program, None))
    finally:
        sandbox.remove()

    def med(name, kind, i):
        return statistics.median(r[i] for r in rows[name][kind])

    print(f"\nStart order, median of {runs} runs (new: {new}; old: {old})")
    print(f"{'':44}{'new':>9}{'old':>9}")
    print(f"Backend ready {READY_AFTER:.1f} s after it starts:")
    for label, i in [("  launch to backend start (s)", 0), ("  launch to page load event (s)", 1),
                     ("  backend ready to page load event (s)", 2)]:
        print(f"{label:44}{med('new', 'slow', i):9.3f}{med('old', 'slow', i):9.3f}")
    print("Backend that answers at once:")
    print(f"{'  launch to page load event (s)':44}{med('new', 'fast', 1):9.3f}"
          f"{med('old', 'fast', 1):9.3f}")


if __name__ == "__main__":
    main()
