#!/usr/bin/python3
"""Peak memory of zirorez.exe under Wine, with the stand-in WebView2 loader,
while it hands launch files to the backend's page:

    WINEPREFIX=$PWD/build/windows/wineprefix xvfb-run -a /usr/bin/python3 \\
        tests/windows/bench_handoff_memory.py \\
        --zirorez build/windows/src/main/zirorez.exe \\
        --standin build/windows/tests/windows/webview2_standin/WebView2Loader.dll \\
        --backend build/windows/tests/windows/webview2_standin/standin-backend.exe \\
        --start-page ui/index.html --prefix build/windows/wineprefix [--runs 3]

The peak resident memory (VmHWM) of the Wine process that runs zirorez.exe
is read once the backend's page has loaded without launch files, and once
the page (the stand-in, which assembles the pieces as the page would) has
had its change event for one file of 100 MiB, and for five. Beside it: how
many evaluations the hand-off took and the longest. The stand-in keeps the
files it receives on disk, not in its memory, so the figure is the
program's own plus the stand-in's one piece at a time; the runtime's share
only a real machine shows. Medians over the runs.
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import webview_test  # noqa: E402
from harness import memory_kib, request_close  # noqa: E402

MiB = 1024 * 1024
FILE_SIZE = 100 * MiB


def peak_kib(run):
    """The largest VmHWM among the processes running this run's zirorez.exe."""
    pids = webview_test.processes_with(os.path.join(run.folder, "zirorez.exe")[1:])
    return max((memory_kib(pid, "VmHWM") or 0 for pid in pids), default=0)


def measure(count):
    files = {f"statement-{i}.bin": os.urandom(FILE_SIZE) for i in range(count)}
    args = ["{folder}\\" + name for name in files]
    run = webview_test.Run("bench", webview_test.READY, extra_files=files, args=args)
    try:
        if count:
            change = run.wait_log(lambda e: e.get("event") == "hand-off-change",
                                  "the change event", timeout=900)
            assert [f["size"] for f in change["files"]] == [FILE_SIZE] * count, change
        else:
            run.wait_log(lambda e: e.get("event") == "NavigationCompleted" and
                         e.get("uri") == webview_test.BACKEND_URL, "the backend page")
            time.sleep(2)
        peak = peak_kib(run)
        lengths = [e["length"] for e in run.calls("ExecuteScript")]
        request_close(run.window())
        run.wait_exit()
        return peak, len(lengths), max(lengths, default=0)
    finally:
        run.stop()


def main():
    options = webview_test.bench_options(argparse.ArgumentParser(), runs=3)
    idle = statistics.median(measure(0)[0] for _ in range(options.runs))
    print(f"{'case':<34}{'peak VmHWM':>14}{'evaluations':>13}{'longest':>14}")
    print(f"{'backend page, no launch files':<34}{idle / 1024:>11.1f} MiB{'-':>13}{'-':>14}")
    for count in (1, 5):
        runs = [measure(count) for _ in range(options.runs)]
        peak = statistics.median(r[0] for r in runs)
        label = f"{count} file{'s' if count > 1 else ''} of 100 MiB handed off"
        print(f"{label:<34}{peak / 1024:>11.1f} MiB{runs[0][1]:>13}{runs[0][2]:>8} chars")


if __name__ == "__main__":
    main()
