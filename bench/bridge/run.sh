#!/usr/bin/env bash
# Runs the page bridge's benchmarks from a release build:
#   bench/bridge/run.sh [BUILD_DIR]     (default build/release)
# Base64 beside coreutils' base64 -w0, the hand-off script for one 100 MiB
# file, and that script's peak memory in a fresh process.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
cmake --build "$build" --target bridge_base64_bench bridge_hand_off_bench bridge_hand_off_peak -j2

"$build/bench/bridge/bridge_base64_bench"
"$build/bench/bridge/bridge_hand_off_bench"

file=$(mktemp --suffix=.pdf)
trap 'rm -f "$file"' EXIT
head -c 104857600 /dev/urandom > "$file"
cat "$file" > /dev/null  # in the page cache, as the other figures
echo "hand-off script for one 100 MiB file, fresh process:"
"$build/bench/bridge/bridge_hand_off_peak" "$file"
