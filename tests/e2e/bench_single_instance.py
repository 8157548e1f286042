#!/usr/bin/python3
"""Later launches of zirorez handing their files to the running one, under an
X display, with a session bus of the benchmark's own:

    xvfb-run -a -s "-screen 0 1600x1000x24" /usr/bin/python3 \\
        tests/e2e/bench_single_instance.py --zirorez build/release/src/main/zirorez \\
        [--runs 5] [--launches 1 3 15]

For each number of launches N: the running zirorez shows its backend's page,
then N later launches start at the same moment, one file each, as Explorer's
"Open with" starts them for N selected files. Per run:

- spread: milliseconds from the first launch's hand-over (its Open call on
  the bus) to the last's, and the largest gap between two hand-overs in a
  row: the running zirorez joins arrivals into one change event as long as
  no gap reaches its quiet interval;
- started over: milliseconds this script takes to start the N launches, one
  after the other (the part of the spread that is not the program's);
- later launch ends: seconds from each launch's start until it has ended
  (median over the N, and the slowest);
- to the page: seconds from the first launch's start until the page has reported
  its change event;
- events: how many change events the page saw, and whether every file came
  once, byte-exact.

Prints one table; medians over the runs (and the worst largest gap).
"""
import argparse
import base64
import json
import os
import re
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
# Its page reports each change event with every file's name and content.
from test_single_instance import PAGE  # noqa: E402



class CallTimes:
    """The bus's time of each Open call to the running zirorez, as
    dbus-monitor prints it."""

    def __init__(self, bus):
        bus.watch_calls()
        self.bus = bus

    def times(self):
        return [float(m.group(1)) for line in list(self.bus.calls)
                if (m := re.search(r"time=(\d+\.\d+)", line))]


def one_run(launches):
    sandbox = harness.Sandbox()
    bus = harness.SessionBus(sandbox)
    apps = []
    try:
        log = sandbox.path("backend.jsonl")
        backend = harness.recording_backend_command(sandbox, log, page=PAGE)
        env = bus.env(sandbox.env(backend))
        first = harness.App(sandbox, (), env)
        apps.append(first)
        harness.wait_until(lambda: any(r["path"] == "/ping" for r in harness.read_log(log)),
                           what="the backend's page")
        calls = CallTimes(bus)
        # dbus-monitor has a moment to connect before the first call.
        time.sleep(0.5)
        files = {}
        for n in range(launches):
            name = f"statement-{n:02}.csv"
            content = os.urandom(4096)
            with open(os.path.join(sandbox.work, name), "wb") as f:
                f.write(content)
            files[name] = content
        later_env = bus.env(sandbox.env("/nonexistent/backend"))
        ended = {}
        spawned = []

        def watch(app, began):
            status = app.process.wait(harness.PATIENCE)
            ended[app.pid] = (time.time() - began, status)

        # Each launch's end is timed from its own start, by a watcher
        # started at once: starting a hundred processes takes a while.
        watchers = []
        started = time.time()
        for name in files:
            began = time.time()
            app = harness.App(sandbox, [name], later_env)
            spawned.append(time.time() - started)
            apps.append(app)
            watchers.append(threading.Thread(target=watch, args=(app, began)))
            watchers[-1].start()
        for watcher in watchers:
            watcher.join()

        def reports():
            """Each change event: (when the backend had its report, its files)."""
            return [(r["t"], json.loads(r["body"])) for r in harness.read_log(log)
                    if r["path"] == "/report"]

        harness.wait_until(lambda: sum(len(files) for _, files in reports()) >= launches,
                           what="every file in the page")
        # Anything late would show as a second event.
        time.sleep(1.0)
        events = reports()
        received = [(f["name"], base64.b64decode(f["b64"])) for _, files in events for f in files]
        exact = sorted(received) == sorted(files.items())
        times = sorted(calls.times())
        gaps = [(b - a) * 1000 for a, b in zip(times, times[1:])]
        return {
            "spread": (times[-1] - times[0]) * 1000 if times else float("nan"),
            "gap": max(gaps, default=0.0),
            "spawned": spawned[-1] * 1000,
            "end median": statistics.median(t for t, _ in ended.values()),
            "end slowest": max(t for t, _ in ended.values()),
            "statuses": sorted({s for _, s in ended.values()}),
            "to page": events[0][0] - started,
            "events": len(events),
            "exact": exact,
        }
    finally:
        for app in apps:
            app.stop()
        bus.stop()
        sandbox.remove()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zirorez", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--launches", type=int, nargs="+", default=[1, 3, 15])
    options = parser.parse_args()
    harness.ZIROREZ = os.path.abspath(options.zirorez)
    if not os.environ.get("DISPLAY"):
        sys.exit("no X display: run under xvfb-run -a")
    print("| launches | started over ms | spread ms | largest gap ms (median / worst) | later launch ends s (median / slowest) "
          "| to the page s | change events | statuses | byte-exact |")
    print("|---|---|---|---|---|---|---|---|---|")
    for launches in options.launches:
        runs = [one_run(launches) for _ in range(options.runs)]
        med = {key: statistics.median(r[key] for r in runs)
               for key in ("spawned", "spread", "gap", "end median", "end slowest", "to page")}
        events = sorted({r["events"] for r in runs})
        statuses = sorted({s for r in runs for s in r["statuses"]})
        exact = all(r["exact"] for r in runs)
        worst_gap = max(r["gap"] for r in runs)
        print(f"| {launches} | {med['spawned']:.0f} | {med['spread']:.0f} | {med['gap']:.0f} / {worst_gap:.0f} "
              f"| {med['end median']:.2f} / "
              f"{med['end slowest']:.2f} | {med['to page']:.2f} | {events} | {statuses} "
              f"| {'yes' if exact else 'NO'} |", flush=True)


if __name__ == "__main__":
    main()
