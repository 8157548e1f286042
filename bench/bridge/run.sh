#!/usr/bin/env bash
# Runs the page bridge's benchmarks from a release build:
#   bench/bridge/run.sh [BUILD_DIR]     (default build/release)
# Base64 beside coreutils' base64 -w0 on the same bytes, the hand-off's
# evaluations for one 100 MiB file, and their peak memory in a fresh process.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
cmake --build "$build" --target bridge_base64_bench bridge_hand_off_bench bridge_hand_off_peak -j2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/bridge/bridge_base64_bench" --benchmark_out="$work/base64.json" --benchmark_out_format=json
/usr/bin/python3 - "$work/base64.json" <<'PY'
import json, sys
runs = {b["run_name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def rate(name):
    return runs[name]["bytes_per_second"] if name in runs else float("nan")
for ours, theirs, what in (("ours", "coreutils_real", "wall clock"), ("ours_cpu", "coreutils_cpu", "CPU time")):
    print(f"Base64, {what}: ours {rate(ours) / 1e9:.2f} GB/s in, {rate(ours) * 4 / 3e9:.2f} GB/s out; "
          f"coreutils base64 -w0 {rate(theirs) / 1e9:.2f} GB/s in; ratio {rate(ours) / rate(theirs):.2f}")
PY

"$build/bench/bridge/bridge_hand_off_bench"

head -c 104857600 /dev/urandom > "$work/statement.pdf"
cat "$work/statement.pdf" > /dev/null  # in the page cache, as for the other figures
echo "hand-off evaluations for one 100 MiB file, fresh process:"
"$build/bench/bridge/bridge_hand_off_peak" "$work/statement.pdf"
