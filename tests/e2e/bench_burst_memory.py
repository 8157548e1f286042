#!/usr/bin/python3
"""The running zirorez's peak memory for the largest burst it takes, under an
X display, with a session bus of the benchmark's own:

    xvfb-run -a /usr/bin/python3 tests/e2e/bench_burst_memory.py \\
        --zirorez build/release/src/main/zirorez [--launches 16] [--files 4096]

The running zirorez shows its backend's page; then LAUNCHES later launches
start at once, each with FILES empty files whose absolute paths are 249
bytes long: 16 x 4,096 of them are 65,536 files and 15.6 MiB of paths,
the most that one burst takes (desktop/hand_over.h). Prints the shell's
resident memory and its peak (VmRSS, VmHWM) before the burst and once the
page has had every file, how many launches handed over (status 0) and ran
on their own, and how many change events the page saw with how many files.
"""
import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_single_instance import PAGE  # noqa: E402

PATH_BYTES = 249


def memory(pid):
    """VmRSS and VmHWM of `pid`, in MiB."""
    with open(f"/proc/{pid}/status") as f:
        fields = dict(line.split(":", 1) for line in f)
    return tuple(int(fields[key].split()[0]) / 1024 for key in ("VmRSS", "VmHWM"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zirorez", required=True)
    parser.add_argument("--launches", type=int, default=16)
    parser.add_argument("--files", type=int, default=4096)
    options = parser.parse_args()
    harness.ZIROREZ = os.path.abspath(options.zirorez)
    if not os.environ.get("DISPLAY"):
        sys.exit("no X display: run under xvfb-run -a")
    sandbox = harness.Sandbox()
    bus = harness.SessionBus(sandbox)
    apps = []
    try:
        log = sandbox.path("backend.jsonl")
        first = harness.App(sandbox, (), bus.env(sandbox.env(
            harness.recording_backend_command(sandbox, log, page=PAGE))))
        apps.append(first)
        harness.wait_until(lambda: any(r["path"] == "/ping" for r in harness.read_log(log)),
                           what="the backend's page")
        time.sleep(1)
        before = memory(first.pid)
        folder = os.path.join(sandbox.work, "d" * 100, "e" * 90)
        os.makedirs(folder)
        stem = PATH_BYTES - len(folder) - 1 - len("000-00000-")

        def names(launch):
            return [f"{launch:03}-{i:05}-" + "x" * stem for i in range(options.files)]
        for launch in range(options.launches):
            for name in names(launch):
                os.close(os.open(os.path.join(folder, name), os.O_CREAT | os.O_WRONLY, 0o644))
        later_env = bus.env(sandbox.env("/nonexistent/backend"))
        later = [harness.App(sandbox, names(launch), later_env, cwd=folder)
                 for launch in range(options.launches)]
        apps.extend(later)
        total = options.launches * options.files

        def reports():
            return [json.loads(r["body"]) for r in harness.read_log(log) if r["path"] == "/report"]
        # Launches that run on their own never end: the files of those that
        # handed over are what the page gets.
        harness.wait_until(lambda: sum(app.exited() is not None for app in later) ==
                           len(later) or time.sleep(10) or True, what="the launches")
        handed = sum(app.exited() == 0 for app in later)
        harness.wait_until(lambda: sum(len(files) for files in reports()) >=
                           handed * options.files, timeout=600, what="the files in the page")
        time.sleep(1)
        after = memory(first.pid)
        events = reports()
        print(f"burst: {options.launches} launches x {options.files} files, "
              f"{total * PATH_BYTES / 2**20:.1f} MiB of paths")
        print(f"shell before: {before[0]:.0f} MiB resident, peak {before[1]:.0f} MiB")
        print(f"shell after:  {after[0]:.0f} MiB resident, peak {after[1]:.0f} MiB")
        print(f"launches handed over: {handed}, on their own: {len(later) - handed}")
        print(f"change events: {len(events)}, files: {sum(len(files) for files in events)}")
    finally:
        for app in apps:
            app.stop()
        bus.stop()
        sandbox.remove()


if __name__ == "__main__":
    main()
