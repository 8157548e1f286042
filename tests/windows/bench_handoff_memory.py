#!/usr/bin/python3
"""Peak memory of zirorez.exe under Wine, with the stand-in WebView2 loader,
while it hands a 100 MiB launch file to the backend's page:

    WINEPREFIX=$PWD/build/windows/wineprefix xvfb-run -a /usr/bin/python3 \\
        tests/windows/bench_handoff_memory.py \\
        --zirorez build/windows/src/main/zirorez.exe \\
        --standin build/windows/tests/windows/webview2_standin/WebView2Loader.dll \\
        --backend build/windows/tests/windows/webview2_standin/standin-backend.exe \\
        --start-page ui/index.html --prefix build/windows/wineprefix [--runs 3]

The peak resident memory (VmHWM) of the Wine process that runs zirorez.exe
is read once the backend's page has loaded without launch files, and once
the hand-off script has reached ExecuteScript with a file of 100 MiB. The
stand-in keeps no copy of a script that large (it logs its length), so the
figure is the program's own: the UTF-8 script, its UTF-16 copy and the
runtime's share, which only a real machine shows. Medians over the runs.
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import webview_test  # noqa: E402
from harness import request_close  # noqa: E402

MiB = 1024 * 1024
FILE_SIZE = 100 * MiB


def peak_kib(run):
    """The largest VmHWM among the processes running this run's zirorez.exe."""
    peaks = []
    for pid in webview_test.processes_with(os.path.join(run.folder, "zirorez.exe")[1:]):
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peaks.append(int(line.split()[1]))
        except OSError:
            pass
    return max(peaks) if peaks else 0


def measure(with_file):
    files = {"statement.bin": os.urandom(FILE_SIZE)} if with_file else {}
    args = ["{folder}\\statement.bin"] if with_file else []
    run = webview_test.Run("bench", webview_test.READY, extra_files=files, args=args)
    try:
        if with_file:
            script = run.wait_log(lambda e: e.get("call") == "ExecuteScript",
                                  "the hand-off script", timeout=300)
        else:
            script = None
            run.wait_log(lambda e: e.get("event") == "NavigationCompleted" and
                         e.get("uri") == webview_test.BACKEND_URL, "the backend page")
        time.sleep(2)
        peak = peak_kib(run)
        request_close(run.window())
        run.wait_exit()
        return peak, script["length"] if script else 0
    finally:
        run.stop()


def main():
    parser = argparse.ArgumentParser()
    for name in ("zirorez", "standin", "backend", "start-page", "prefix"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    webview_test.ZIROREZ, webview_test.STANDIN = options.zirorez, options.standin
    webview_test.BACKEND, webview_test.START_PAGE = options.backend, options.start_page
    webview_test.PREFIX = os.environ.get("WINEPREFIX") or options.prefix
    idle = [measure(False)[0] for _ in range(options.runs)]
    handed = [measure(True) for _ in range(options.runs)]
    peak = statistics.median(p for p, _ in handed)
    print(f"{'case':<34}{'peak VmHWM':>14}{'script':>14}")
    print(f"{'backend page, no launch files':<34}{statistics.median(idle) / 1024:>11.1f} MiB"
          f"{'-':>14}")
    print(f"{'one file of 100 MiB handed off':<34}{peak / 1024:>11.1f} MiB"
          f"{handed[0][1] / MiB:>10.1f} Mi chars")
    print(f"{'difference':<34}{(peak - statistics.median(idle)) / 1024:>11.1f} MiB")


if __name__ == "__main__":
    main()
