#!/usr/bin/python3
"""Later starts of zirorez.exe handing their files to the running one, under
Wine with the stand-in WebView2 loader, for this build and, with --old,
another side by side (runs alternating):

    WINEPREFIX=$PWD/build/windows/wineprefix xvfb-run -a /usr/bin/python3 \\
        tests/windows/bench_single_instance.py \\
        --zirorez build/windows/src/main/zirorez.exe [--old OTHER/zirorez.exe] \\
        --standin build/windows/tests/windows/webview2_standin/WebView2Loader.dll \\
        --backend build/windows/tests/windows/webview2_standin/zirorez_standin_backend.exe \\
        --start-page ui/index.html --prefix build/windows/wineprefix \\
        [--runs 5] [--launches 1 3 15]

For each number of launches N: the running zirorez.exe shows its backend's
page, then N later starts begin at the same moment, one file each, as
Explorer's "Open with" starts them for N selected files. Per run:

- later start ends: seconds from each start until it has ended (median over
  the N, and the slowest): under Wine mostly Wine's own start of a process;
- launch to event: milliseconds from the first start until the stand-in has
  given the page its change event;
- events: how many change events the page saw, and whether each file came
  once.

Times are read by polling the stand-in's log every few milliseconds. Medians
over the runs.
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
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import webview_test  # noqa: E402
from harness import wait_until  # noqa: E402


def later_start(run, args):
    env = dict(os.environ)
    env.update(WINEPREFIX=webview_test.PREFIX, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    env["ZIROREZ_BACKEND"] = webview_test.windows_path(run.path("standin-backend.exe"))
    return subprocess.Popen(["wine", run.path("zirorez.exe"), *args], env=env, cwd=run.folder,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def one_run(program, launches):
    webview_test.ZIROREZ = program
    run = webview_test.Run("bench-instance", webview_test.READY)
    try:
        run.wait_log(lambda e: e.get("event") == "NavigationCompleted" and e.get("success") and
                     e.get("uri") == webview_test.BACKEND_URL, "the backend's page")
        names = [f"statement-{n:02}.csv" for n in range(launches)]
        for name in names:
            with open(run.path(name), "wb") as f:
                f.write(name.encode())
        ended = []

        def watch(process, began):
            process.wait(120)
            ended.append(time.monotonic() - began)

        began = time.monotonic()
        watchers = []
        for name in names:
            process = later_start(run, [name])
            watchers.append(threading.Thread(target=watch, args=(process, time.monotonic())))
            watchers[-1].start()
        seen = {}

        def changed():
            changes = run.events("hand-off-change")
            if changes and "first" not in seen:
                seen["first"] = time.monotonic() - began
            return sum(len(c["files"]) for c in changes) >= launches
        wait_until(changed, timeout=120, interval=0.003, what="every file in the page")
        for watcher in watchers:
            watcher.join()
        # Anything late would show as a second event.
        time.sleep(1.0)
        changes = run.events("hand-off-change")
        received = sorted(json.loads(f["name"]) for c in changes for f in c["files"])
        return {"end median": statistics.median(ended), "end slowest": max(ended),
                "to event": seen["first"] * 1000, "events": len(changes),
                "once": received == sorted(names)}
    finally:
        run.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--old")
    parser.add_argument("--launches", type=int, nargs="+", default=[1, 3, 15])
    options = webview_test.bench_options(parser, runs=5)
    programs = [("this", os.path.abspath(options.zirorez))]
    if options.old:
        programs.append(("old", os.path.abspath(options.old)))
    print("| build | launches | later start ends s (median / slowest) "
          "| launch to event ms (median, least-greatest) | change events | each once |")
    print("|---|---|---|---|---|---|")
    for launches in options.launches:
        runs = {name: [] for name, _ in programs}
        for _ in range(options.runs):
            for name, program in programs:
                runs[name].append(one_run(program, launches))
        for name, _ in programs:
            rows = runs[name]
            to_event = [r["to event"] for r in rows]
            print(f"| {name} | {launches} "
                  f"| {statistics.median(r['end median'] for r in rows):.2f} / "
                  f"{statistics.median(r['end slowest'] for r in rows):.2f} "
                  f"| {statistics.median(to_event):.0f} ({min(to_event):.0f}-{max(to_event):.0f}) "
                  f"| {sorted({r['events'] for r in rows})} "
                  f"| {'yes' if all(r['once'] for r in rows) else 'NO'} |", flush=True)


if __name__ == "__main__":
    main()
