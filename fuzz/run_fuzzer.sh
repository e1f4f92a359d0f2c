#!/bin/sh
# Runs one fuzz target for a bounded time: run_fuzzer.sh TARGET SEEDS WORK SECONDS.
# New inputs go to WORK (emptied first), never into the committed SEEDS; a
# failing input is kept as WORK/crash-* and the script fails.
set -eu
target=$1 seeds=$2 work=$3 seconds=$4
# Locales made by the GenerateLocales step live there when the machine lacked them.
if [ -n "${VOIDNEST_LOCALE_DIR:-}" ] && [ "$(head -n 1 "$VOIDNEST_LOCALE_DIR/environment" 2>/dev/null)" = generated ]; then
  export LOCPATH="$VOIDNEST_LOCALE_DIR"
fi
rm -rf "$work"
mkdir -p "$work/corpus"
exec "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus" "$seeds"
