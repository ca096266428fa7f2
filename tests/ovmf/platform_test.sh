#!/bin/bash
# The platform run and its checks: platform_test.sh OUTDIR VYRSIM BOARD IMAGE.efi ...
here=$(cd "$(dirname "$0")" && pwd)
"$here/platform_run.sh" "$@"
status=$?
if [ $status -eq 77 ]; then
  exit 77
fi
"$here/platform_check.sh" "$1" || status=1
exit $status
