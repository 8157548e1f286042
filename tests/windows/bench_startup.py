#!/usr/bin/python3
"""Start-up order of zirorez.exe under Wine, with the stand-in WebView2
loader, for this build and another side by side (runs alternating):

    WINEPREFIX=$PWD/build/windows/wineprefix xvfb-run -a /usr/bin/python3 \\
        tests/windows/bench_startup.py \\
        --zirorez build/windows/src/main/zirorez.exe --old OTHER/zirorez.exe \\
        --standin build/windows/tests/windows/webview2_standin/WebView2Loader.dll \\
        --backend build/windows/tests/windows/webview2_standin/zirorez_standin_backend.exe \\
        --start-page ui/index.html --prefix build/windows/wineprefix [--runs 5]

1. The webview's environment made 500 ms after it is asked for (the
   stand-in's environment=held:500) and a backend that writes its ready
   line 1.0 s after it starts: seconds from launch until the backend has
   started (its process id file) and until the stand-in has completed the
   navigation to the backend's page.
2. The environment made at once and a backend that answers at once: launch
   to the backend's page.

The stand-in loads pages in no time, so the figures are the program's and
Wine's own. Times are read by polling the stand-in's log every few
milliseconds. Medians over the runs.
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import webview_test  # noqa: E402
from harness import wait_until  # noqa: E402

ENVIRONMENT_HELD_MS = 500
READY_AFTER_MS = 1000


def backend_page_shown(run):
    return any(e.get("event") == "NavigationCompleted" and e.get("uri") == webview_test.BACKEND_URL
               and e.get("success") for e in run.log())


def measure(program, slow):
    """(launch to backend start, launch to backend page) for `program`."""
    webview_test.ZIROREZ = program
    options = ({"config": {"environment": f"held:{ENVIRONMENT_HELD_MS}"},
                "backend_after_ms": READY_AFTER_MS} if slow else {})
    run = webview_test.Run("bench-start", webview_test.READY, **options)
    began = time.monotonic()
    seen = {}
    try:
        def both():
            if "backend" not in seen and os.path.exists(run.script + ".pid"):
                seen["backend"] = time.monotonic() - began
            if "page" not in seen and backend_page_shown(run):
                seen["page"] = time.monotonic() - began
            return len(seen) == 2
        wait_until(both, timeout=120, interval=0.003, what="the backend page")
        return seen["backend"], seen["page"]
    finally:
        run.stop()


def main():
    options = webview_test.bench_options(argparse.ArgumentParser(), runs=5, extra=("old",))
    programs = {"new": os.path.abspath(options.zirorez), "old": os.path.abspath(options.old)}
    rows = {(name, slow): [] for name in programs for slow in (True, False)}
    for _ in range(options.runs):
        for name, program in programs.items():
            for slow in (True, False):
                rows[(name, slow)].append(measure(program, slow))

    def med(name, slow, i):
        return statistics.median(r[i] for r in rows[(name, slow)])

    print(f"\nStart order under Wine, median of {options.runs} runs "
          f"(new: {programs['new']}; old: {programs['old']})")
    print(f"{'':48}{'new':>9}{'old':>9}")
    print(f"Environment made after {ENVIRONMENT_HELD_MS} ms, backend ready "
          f"{READY_AFTER_MS / 1000:.1f} s after it starts:")
    for label, i in [("  launch to backend start (s)", 0), ("  launch to backend page (s)", 1)]:
        print(f"{label:48}{med('new', True, i):9.3f}{med('old', True, i):9.3f}")
    print("Environment at once, backend that answers at once:")
    for label, i in [("  launch to backend start (s)", 0), ("  launch to backend page (s)", 1)]:
        print(f"{label:48}{med('new', False, i):9.3f}{med('old', False, i):9.3f}")


if __name__ == "__main__":
    main()
