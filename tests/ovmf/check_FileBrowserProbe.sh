#!/bin/bash
# Checks FileBrowserProbe's report in the cleaned console text of an OVMF run: FileBrowserDxe,
# loaded before it, installed its protocol on its image handle, where the loader had published
# the HII package list from the image's resource section, and the browser returns at once where
# no setup browser display service exists.
#
#   check_FileBrowserProbe.sh LOG.txt
set -uo pipefail

report=$(sed -n '/^FS0:\\> FileBrowserProbe\.efi/,/^FS0:\\>/p' "$1" | sed '1d;$d')
failed=0
expect() {
  if grep -qiE -- "$1" <<<"$report"; then
    echo "ok    $(grep -m1 -iE -- "$1" <<<"$report")"
  else
    echo "FAIL  no line matching \"$1\""
    failed=1
  fi
}
expect '^FileBrowserProtocol: Success, 1 handle\(s\)$'
expect '^HII package list on the browser.s handle: 7637E870-384F-4FF0-993B-DC2F33A75E2A, [0-9]+ bytes$'
expect '^OpenFileBrowser without a display service: Success$'
exit $failed
