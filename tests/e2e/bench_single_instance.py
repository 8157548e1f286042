#!/usr/bin/python3
"""Later launches of zirorez handing their files to the running one, under an
X display, with a session bus of the benchmark's own:

    xvfb-run -a -s "-screen 0 1600x1000x24" /usr/bin/python3 \\
        tests/e2e/bench_single_instance.py --zirorez build/release/src/main/zirorez \\
        [--old OTHER_ZIROREZ] [--runs 5] [--launches 1 3 15] [--cpus all 0,1]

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
- launch to event: milliseconds from each later launch's own start until the
  page has reported the change event with its file (the median over the N),
  as its median over the runs and its least and greatest;
- events: how many change events the page saw, and whether every file came
  once, byte-exact.

Each number of launches runs on every CPU set of --cpus: "all" as the
machine is, or a list such as "0,1" to which the benchmark and everything
it starts are pinned (as `taskset -c 0,1` would), a machine of two cores.
With --old (another build, such as an earlier commit's), each row is
measured for both, runs alternating, in the same run of the benchmark.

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
        began_at = {}
        for name in files:
            began = time.time()
            began_at[name] = began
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
        arrived = {}
        for t, event_files in reports():
            for f in event_files:
                arrived.setdefault(f["name"], t)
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
            "launch to event": statistics.median(
                (arrived[name] - began_at[name]) * 1000 for name in files if name in arrived),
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
    parser.add_argument("--old", help="another build, measured beside this one")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--launches", type=int, nargs="+", default=[1, 3, 15])
    parser.add_argument("--cpus", nargs="+", default=["all", "0,1"])
    options = parser.parse_args()
    programs = [("this", os.path.abspath(options.zirorez))]
    if options.old:
        programs.append(("old", os.path.abspath(options.old)))
    if not os.environ.get("DISPLAY"):
        sys.exit("no X display: run under xvfb-run -a")
    everything = os.sched_getaffinity(0)
    print("| build | cpus | launches | started over ms | spread ms | largest gap ms (median / worst) "
          "| later launch ends s (median / slowest) | to the page s "
          "| launch to event ms (median, least-greatest) | change events | statuses | byte-exact |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for cpus in options.cpus:
        os.sched_setaffinity(0, everything if cpus == "all" else
                             {int(c) for c in cpus.split(",")})
        for launches in options.launches:
            runs = {name: [] for name, _ in programs}
            for _ in range(options.runs):
                for name, program in programs:
                    harness.ZIROREZ = program
                    runs[name].append(one_run(launches))
            for name, _ in programs:
                print_row(name, cpus, launches, runs[name])
    os.sched_setaffinity(0, everything)


def print_row(name, cpus, launches, runs):
    med = {key: statistics.median(r[key] for r in runs)
           for key in ("spawned", "spread", "gap", "end median", "end slowest", "to page",
                       "launch to event")}
    events = sorted({r["events"] for r in runs})
    statuses = sorted({s for r in runs for s in r["statuses"]})
    exact = all(r["exact"] for r in runs)
    worst_gap = max(r["gap"] for r in runs)
    to_event = [r["launch to event"] for r in runs]
    print(f"| {name} | {cpus} | {launches} | {med['spawned']:.0f} | {med['spread']:.0f} "
          f"| {med['gap']:.0f} / {worst_gap:.0f} "
          f"| {med['end median']:.2f} / {med['end slowest']:.2f} | {med['to page']:.2f} "
          f"| {med['launch to event']:.0f} ({min(to_event):.0f}-{max(to_event):.0f}) "
          f"| {events} | {statuses} | {'yes' if exact else 'NO'} |", flush=True)


if __name__ == "__main__":
    main()
