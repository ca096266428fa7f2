#!/usr/bin/env bash
# Runs one fuzz target: a few seconds by default (what ./test does), longer with
# VYR_FUZZ_SECONDS. VYR_FUZZ_CORPUS names a folder that keeps each target's corpus (in a
# sub-folder of the target's name) between runs; without it the corpus is thrown away.
#   run_fuzz.sh NAME FUZZ_BINARY [libFuzzer flags...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
name="$1"
binary="$2"
shift 2
seconds="${VYR_FUZZ_SECONDS:-3}"
if [ -n "${VYR_FUZZ_CORPUS:-}" ]; then
  corpus="$VYR_FUZZ_CORPUS/$name"
else
  corpus="$(mktemp -d)"
  trap 'rm -rf "$corpus"' EXIT
fi
mkdir -p "$corpus"
flags=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1)
if [ -f "$here/$name/$name.dict" ]; then
  flags+=(-dict="$here/$name/$name.dict")
fi
if [ -f "$here/$name/options" ]; then
  read -r -a extra <"$here/$name/options"
  flags+=("${extra[@]}")
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
"$binary" "${flags[@]}" "$@" "$corpus" "$here/$name/seeds"
