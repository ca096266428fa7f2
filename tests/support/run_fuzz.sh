#!/usr/bin/env bash
# Runs a fuzz target: a few seconds by default (what ./test does), longer with VYR_FUZZ_SECONDS.
# VYR_FUZZ_CORPUS names a folder that keeps the corpus between runs. Further arguments go to
# libFuzzer (a dictionary, a maximum length).
#   run_fuzz.sh FUZZ_BINARY SEED_FOLDER [LIBFUZZER_ARGUMENTS...]
set -euo pipefail
binary="$1"
seeds="$2"
shift 2
seconds="${VYR_FUZZ_SECONDS:-3}"
corpus="${VYR_FUZZ_CORPUS:-}"
if [ -z "$corpus" ]; then
  corpus="$(mktemp -d)"
  trap 'rm -rf "$corpus"' EXIT
fi
mkdir -p "$corpus"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
"$binary" "$@" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  "$corpus" "$seeds"
