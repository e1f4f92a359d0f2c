#!/bin/sh
# Runs one fuzz target for a bounded time: run_fuzzer.sh TARGET SEEDS WORK SECONDS.
# New inputs go to WORK (emptied first), never into the committed SEEDS; a
# failing input is kept as WORK/crash-* and the script fails.
set -eu
target=$1 seeds=$2 work=$3 seconds=$4
rm -rf "$work"
mkdir -p "$work/corpus"
exec "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus" "$seeds"
