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
# OVMF_KEYS: a file of steps that type on the serial console as a user would: `expect TEXT`
# waits until TEXT appears in the console output after what the previous step matched (at most
# OVMF_KEY_WAIT seconds, default 120; then the steps stop and the run goes on to its own end),
# `send KEYS` writes KEYS with printf's %b escapes (\e[B is the down arrow, \r Enter, \e ESC),
# `select TEXT` waits for the next menu of the shim's console setup UI (its key legend) and moves
# the highlight ("> ") down to the line that reads TEXT, then presses Enter.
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

display=(-nographic)
driver=
: >"$log"
if [ -n "${OVMF_KEYS:-}" ]; then
  # The serial line through two FIFOs (QEMU's pipe back end): the output copied into the log,
  # the input written by the steps. Opening the input read-write does not wait for QEMU.
  mkfifo "$work/serial.in" "$work/serial.out"
  exec 4<>"$work/serial.in"
  display=(-display none -monitor none -serial "pipe:$work/serial")
  cat "$work/serial.out" >>"$log" &
  copier=$!
  (
    offset=0
    # expect TEXT: moves the offset past TEXT's next appearance; false after the bound.
    expect() {
      local at
      for _ in $(seq $((${OVMF_KEY_WAIT:-120} * 5))); do
        at=$(tail -c +$((offset + 1)) "$log" 2>/dev/null | grep -a -b -o -F -m1 -- "$1" |
          head -1 | cut -d: -f1)
        if [ -n "$at" ]; then
          offset=$((offset + at + ${#1}))
          return 0
        fi
        sleep 0.2
      done
      echo "run_ovmf: \"$1\" did not appear; no more steps" >&2
      return 1
    }
    # After a failed step: ESC a few times, so that a menu left open does not hold the run.
    back_out() {
      for _ in 1 2 3 4 5; do
        printf '\e' >&4
        sleep 3
      done
      exit 1
    }
    legend='[Up/Down] move'
    while read -r step text; do
      case $step in
        expect) expect "$text" || back_out ;;
        send) printf '%b' "$text" >&4 ;;
        select)
          from=$offset
          expect "$legend" || back_out
          # The screen as text: escape sequences and carriage returns removed, the menu's lines.
          menu=$(tail -c +$((from + 1)) "$log" | head -c $((offset - from)) |
            sed -E -e 's#\x1b\[[0-9;?]*[ -/]*[@-~]##g' -e 's#\r##g' | grep -a -E '^(> |  )')
          current=$(grep -a -n -m1 '^> ' <<<"$menu" | cut -d: -f1)
          target=$(grep -a -n -m1 -x -F -e "> $text" -e "  $text" <<<"$menu" | cut -d: -f1)
          if [ -z "$current" ] || [ -z "$target" ] || [ "$target" -lt "$current" ]; then
            echo "run_ovmf: no line \"$text\" below the highlight to select" >&2
            back_out
          fi
          for _ in $(seq $((target - current))); do
            printf '\e[B' >&4
            expect "$legend" || back_out
          done
          printf '\r' >&4
          ;;
        *) ;;
      esac
    done <"$OVMF_KEYS"
  ) &
  driver=$!
fi

status=0
timeout --kill-after=5 "$OVMF_TIMEOUT" \
  qemu-system-x86_64 -machine q35 -m 512 "${display[@]}" "${machine[@]}" -net none \
  -drive if=pflash,format=raw,readonly=on,file="$OVMF_CODE" \
  -drive if=pflash,format=raw,file="$work/vars.fd" \
  -drive format=raw,file=fat:rw:"$work/fat" \
  </dev/null >>"$log" 2>&1 || status=$?
if [ -n "$driver" ]; then
  kill "$driver" 2>/dev/null || true
  wait "$copier" 2>/dev/null || true
  exec 4>&-
fi

if [ $status -eq 124 ] || [ $status -eq 137 ]; then
  echo "run_ovmf: QEMU did not finish within ${OVMF_TIMEOUT} s (log: $log)" >&2
  exit 3
fi
exit $status
