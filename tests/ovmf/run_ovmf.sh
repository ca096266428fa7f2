#!/bin/bash
# Boots OVMF under QEMU with the given .efi images on a FAT drive and has the UEFI shell load the
# drivers and run the applications, in the order given, then power off.
#
#   run_ovmf.sh LOG IMAGE.efi ...
#
# The serial console (the shell's output, escape sequences included) goes to LOG. Drivers
# (subsystems 11 and 12) are loaded with `load`, applications (subsystem 10) are run by name.
# After the last image the shell prints VYR-OVMF-DONE and runs `reset -s`, which ends QEMU.
#
# Environment: OVMF_CODE, OVMF_VARS (firmware files), OVMF_TIMEOUT (seconds, default 120).
# With OVMF_BMC_PORT the machine gets a KCS interface at 0xCA2 whose BMC is the external BMC
# listening on that loopback port (`vyrsim bmc`); with OVMF_SCRIPT that file is the startup
# script instead of the generated one (the images are still copied); with OVMF_REBOOT=1 a reset
# restarts the firmware (with the variable store as it was left) instead of ending QEMU.
# OVMF_QEMU_ARGS: more QEMU arguments, split at blanks (for instance `-smbios file=F`).
# Exit status: 0 when QEMU powered off by itself, 3 on timeout, 2 on a usage or setup error,
# 77 when QEMU or the firmware files are not installed; otherwise QEMU's own status.
set -euo pipefail

OVMF_CODE=${OVMF_CODE:-/usr/share/OVMF/OVMF_CODE_4M.fd}
OVMF_VARS=${OVMF_VARS:-/usr/share/OVMF/OVMF_VARS_4M.fd}
OVMF_TIMEOUT=${OVMF_TIMEOUT:-120}

if [ $# -lt 2 ]; then
  echo "usage: $0 LOG IMAGE.efi ..." >&2
  exit 2
fi
log=$1
shift

if ! command -v qemu-system-x86_64 >/dev/null || [ ! -r "$OVMF_CODE" ] || [ ! -r "$OVMF_VARS" ]; then
  echo "run_ovmf: qemu-system-x86_64 or the OVMF firmware files are missing" >&2
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/fat"

# PE subsystem of an image: 16 bits at offset 68 of the optional header, which follows the
# 4-byte signature and 20-byte file header at e_lfanew.
subsystem() {
  local pe
  pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  od -An -tu2 -j$((pe + 4 + 20 + 68)) -N2 "$1" | tr -d ' '
}

# The shell reads startup.nsh with CR LF line ends like any other script.
for image in "$@"; do
  if [ ! -r "$image" ]; then
    echo "run_ovmf: cannot read $image" >&2
    exit 2
  fi
  cp "$image" "$work/fat/$(basename "$image")"
done
if [ -n "${OVMF_SCRIPT:-}" ]; then
  sed 's/\r*$/\r/' "$OVMF_SCRIPT" >"$work/fat/startup.nsh"
else {
  printf 'fs0:\r\n'
  for image in "$@"; do
    name=$(basename "$image")
    case $(subsystem "$image") in
      10) printf '%s\r\n' "$name" ;;
      11 | 12) printf 'load %s\r\n' "$name" ;;
      *)
        echo "run_ovmf: $image is not an EFI application or driver" >&2
        exit 2
        ;;
    esac
  done
  printf 'echo VYR-OVMF-DONE\r\n'
  printf 'reset -s\r\n'
} >"$work/fat/startup.nsh"
fi

cp "$OVMF_VARS" "$work/vars.fd"

machine=(-no-reboot)
if [ "${OVMF_REBOOT:-0}" = 1 ]; then
  machine=()
fi
if [ -n "${OVMF_BMC_PORT:-}" ]; then
  # QEMU's options take comma-separated properties.
  # shellcheck disable=SC2054
  machine+=(-chardev "socket,id=ipmi0,host=127.0.0.1,port=$OVMF_BMC_PORT,reconnect=10"
    -device ipmi-bmc-extern,chardev=ipmi0,id=bmc0 -device isa-ipmi-kcs,bmc=bmc0,ioport=0xca2)
fi

read -r -a extra <<<"${OVMF_QEMU_ARGS:-}"
machine+=("${extra[@]}")

status=0
timeout --kill-after=5 "$OVMF_TIMEOUT" \
  qemu-system-x86_64 -machine q35 -m 512 -nographic "${machine[@]}" -net none \
  -drive if=pflash,format=raw,readonly=on,file="$OVMF_CODE" \
  -drive if=pflash,format=raw,file="$work/vars.fd" \
  -drive format=raw,file=fat:rw:"$work/fat" \
  </dev/null >"$log" 2>&1 || status=$?

if [ $status -eq 124 ] || [ $status -eq 137 ]; then
  echo "run_ovmf: QEMU did not finish within ${OVMF_TIMEOUT} s (log: $log)" >&2
  exit 3
fi
exit $status
