#!/usr/bin/env bash
# Each bad command line is refused with a non-zero status, a message naming what is wrong and,
# for options, the usage line.
#   vyrsim_options_test.sh VYRSIM BOARDS_DIR
set -uo pipefail
vyrsim="$1"
boards="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf '{"name": "x", "videoo": {}}\n' >"$work/typo.json"
printf '{"name": "x", "max_boots": 1, "modules": ["NoSuchDxe"]}\n' >"$work/none.json"

failures=0
# expect STATUS TEXT ARGS...: the run exits with STATUS (any failure for "x") and prints TEXT.
expect() {
  local want_status="$1" want_text="$2"
  shift 2
  local output status
  output="$("$vyrsim" "$@" --out "$work/out" --quiet 2>&1)"
  status=$?
  local status_ok=1
  if [ "$want_status" = x ]; then [ "$status" -ne 0 ] || status_ok=0
  else [ "$status" -eq "$want_status" ] || status_ok=0; fi
  if [ "$status_ok" -eq 0 ] || [[ "$output" != *"$want_text"* ]]; then
    echo "FAIL: vyrsim $*: status $status (want $want_status), output:"
    echo "$output" | head -5
    echo "  (want text: $want_text)"
    failures=$((failures + 1))
  fi
}

usage="Usage: "
expect x "$usage" --board "$boards/default.json" --boots -2
expect x "$usage" --board "$boards/default.json" --boots 0
expect x "$usage" --board "$boards/default.json" --modules "$work/missing"
expect x "$usage" --board "$work/missing.json"
expect x "$usage" --board "$boards/default.json" --bots 2
expect 2 "$work/typo.json: unknown key \"videoo\" (nearest known: \"video\")" --board "$work/typo.json"
expect 2 "none of the board's modules is built there" --board "$work/none.json"
[ "$failures" -eq 0 ] && echo "all command lines refused as expected"
exit "$failures"
