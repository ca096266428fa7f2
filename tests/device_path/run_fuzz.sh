#!/usr/bin/env bash
# Runs a fuzz target: a few seconds by default (what ./test does), longer with
# VYR_FUZZ_SECONDS. VYR_FUZZ_CORPUS names a folder that keeps the corpus between runs.
#   run_fuzz.sh [--dict FILE|none] [--seeds FOLDER] FUZZ_BINARY
# The device-path target's dictionary and seeds are the defaults.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dict="$here/device_path.dict"
seeds="$here/fuzz_seeds"
while [ $# -gt 1 ]; do
  case "$1" in
  --dict) dict="$2"; shift 2 ;;
  --seeds) seeds="$2"; shift 2 ;;
  *) break ;;
  esac
done
binary="$1"
[ "$dict" = none ] && dict=""
seconds="${VYR_FUZZ_SECONDS:-3}"
corpus="${VYR_FUZZ_CORPUS:-}"
if [ -z "$corpus" ]; then
  corpus="$(mktemp -d)"
  trap 'rm -rf "$corpus"' EXIT
fi
mkdir -p "$corpus"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
"$binary" ${dict:+-dict="$dict"} -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 "$corpus" "$seeds"
