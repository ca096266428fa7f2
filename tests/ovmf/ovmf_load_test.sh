#!/bin/bash
# Loads every given driver in OVMF in one boot and checks that the shell reports each load as a
# success.
#
#   ovmf_load_test.sh LOG DRIVER.efi ...
#
# Passes when, for each DRIVER, the console shows
#   Image 'FS0:\DRIVER.efi' loaded at <address> - Success
# and the startup script ran to its end. The console's terminal escape sequences are removed
# before matching; the cleaned text is kept beside the log as LOG.txt.
set -uo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 LOG DRIVER.efi ..." >&2
  exit 2
fi
log=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$(dirname "$log")"

start=$(date +%s%N)
"$here/run_ovmf.sh" "$log" "$@"
status=$?
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
printf 'OVMF run: %d.%03d s, status %d, log %s\n' $((elapsed_ms / 1000)) $((elapsed_ms % 1000)) \
  "$status" "$log"
if [ $status -eq 77 ]; then
  exit 77
fi

# CSI sequences (colours, cursor moves, screen clears), character-set selections and CRs.
sed -E -e 's#\x1b\[[0-9;?]*[ -/]*[@-~]##g' -e 's#\x1b[()][0-9A-Za-z]##g' -e 's#\x1b[=>78cDEHM]##g' \
  -e 's#\r##g' "$log" >"$log.txt"

failed=0
for image in "$@"; do
  name=$(basename "$image")
  pattern="Image 'FS0:\\\\${name//./\\.}' loaded at [0-9A-Fa-fx]+ - Success"
  if line=$(grep -E -m1 "$pattern" "$log.txt"); then
    echo "ok    $line"
  else
    echo "FAIL  no successful load line for $name:"
    grep -F -m3 "$name" "$log.txt" | sed 's/^/        /' || echo "        (no line mentions it)"
    failed=1
  fi
done
if ! grep -q '^VYR-OVMF-DONE' "$log.txt"; then
  echo "FAIL  the startup script did not reach its end"
  failed=1
fi
if [ $status -ne 0 ]; then
  echo "FAIL  run_ovmf.sh exited with $status"
  failed=1
fi
exit $failed
