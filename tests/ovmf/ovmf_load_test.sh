#!/bin/bash
# Loads every given driver in OVMF in one boot, then runs the given applications, and checks that
# the shell reports each load as a success and that each application's report passes its check.
#
#   ovmf_load_test.sh LOG [--app APP.efi CHECK] ... [--expect NAME STATUS] ... DRIVER.efi ...
#
# Passes when, for each DRIVER, the console shows
#   Image 'FS0:\DRIVER.efi' loaded at <address> - Success
# each CHECK (a script given the cleaned console text; - for none) exits 0, and the startup
# script ran to its end. The console's terminal escape sequences are removed before matching;
# the cleaned text is kept beside the log as LOG.txt.
set -uo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 LOG [--app APP.efi CHECK] ... DRIVER.efi ..." >&2
  exit 2
fi
log=$1
shift
drivers=()
apps=()
checks=()
declare -A expect=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--app" ] && [ $# -ge 3 ]; then
    apps+=("$2")
    checks+=("$3")
    shift 3
  elif [ "$1" = "--expect" ] && [ $# -ge 3 ]; then
    # A driver whose entry ends with this error in OVMF, where the platform it serves is absent.
    expect[$2]=$3
    shift 3
  else
    drivers+=("$1")
    shift
  fi
done
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$(dirname "$log")"

start=$(date +%s%N)
"$here/run_ovmf.sh" "$log" "${drivers[@]}" "${apps[@]}"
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
for image in "${drivers[@]}"; do
  name=$(basename "$image")
  pattern="Image 'FS0:\\\\${name//./\\.}' loaded at [0-9A-Fa-fx]+ - Success"
  if [ -n "${expect[${name%.efi}]:-}" ]; then
    pattern="Image 'FS0:\\\\${name//./\\.}' error in StartImage: ${expect[${name%.efi}]}\$"
  fi
  if line=$(grep -E -m1 "$pattern" "$log.txt"); then
    echo "ok    $line"
  else
    echo "FAIL  no load line as expected for $name:"
    grep -F -m3 "$name" "$log.txt" | sed 's/^/        /' || echo "        (no line mentions it)"
    failed=1
  fi
done
for i in "${!apps[@]}"; do
  if [ "${checks[$i]}" != "-" ] && ! "${checks[$i]}" "$log.txt"; then
    echo "FAIL  $(basename "${apps[$i]}"): its report does not pass ${checks[$i]}"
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
