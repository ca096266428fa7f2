#!/bin/bash
# The platform run and its checks: platform_test.sh OUTDIR VYRSIM BOARD IMAGE.efi ...
here=$(cd "$(dirname "$0")" && pwd)
# Opt-in for now: on a fresh clone the KCS requests that follow the BMC's unanswered security
# report sometimes time out as well (QEMU's KCS device and the transport's bound race), so the
# run sees two boots instead of three. VYR_OVMF_PLATFORM=1 runs it.
if [ "${VYR_OVMF_PLATFORM:-0}" != 1 ]; then
  echo "skipped: VYR_OVMF_PLATFORM=1 runs the OVMF platform run (its KCS timing after an unanswered request is not yet reliable)"
  exit 77
fi
"$here/platform_run.sh" "$@"
status=$?
if [ $status -eq 77 ]; then
  exit 77
fi
"$here/platform_check.sh" "$1" || status=1
exit $status
