#!/usr/bin/env bash
# Runs the device-path fuzz target: a few seconds by default (what ./test does), longer with
# VYR_FUZZ_SECONDS. VYR_FUZZ_CORPUS names a folder that keeps the corpus between runs.
#   run_fuzz.sh FUZZ_BINARY
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
binary="$1"
seconds="${VYR_FUZZ_SECONDS:-3}"
corpus="${VYR_FUZZ_CORPUS:-}"
if [ -z "$corpus" ]; then
  corpus="$(mktemp -d)"
  trap 'rm -rf "$corpus"' EXIT
fi
mkdir -p "$corpus"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
"$binary" -dict="$here/device_path.dict" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 "$corpus" "$here/fuzz_seeds"
