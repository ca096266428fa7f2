#!/bin/bash
# Boots OVMF under QEMU with our platform layer and modules, the board's BMC served by
# `vyrsim bmc` behind QEMU's KCS interface, through the resets the modules make:
#
#   platform_run.sh OUTDIR VYRSIM BOARD IMAGE.efi ...
#
# Every boot runs the same startup script from the top: the drivers are loaded in the order given
# (the platform layer first), as the firmware would dispatch them, and "Setup" is shown with
# dmpstore. A driver may reset the machine (BiosConfigSyncDxe through 0xCF9): the firmware starts
# again with the variable store as it was left. BootPass.efi (when given) resets once more the
# first time it runs, so the boot after an undisturbed one shows too; then the applications run
# and the machine powers off. With SmbiosBmcDxe.efi among the images the machine gets three cache
# records per processor (QEMU has none of its own; smbios_caches.sh), its memory device record
# a part number and a speed, and the last boot shows the power-supply records with
# `smbiosview -t 39`. With FileBrowserDxe.efi and BrowserOpen.efi among the images, the last
# boot opens the file browser (the shim's setup UI on the serial console) and keys typed on the
# serial line pick MemRuleCheck.efi from the FAT volume, run it, and leave with ESC.
#
# Leaves OUTDIR/ovmf-serial.log (the serial console: shell output and the modules' debug lines),
# OUTDIR/ovmf-bmc-transcript.txt (every exchange, as the simulator writes it) and
# OUTDIR/ovmf-bmc.log (the BMC process's events) and OUTDIR/ovmf-startup.nsh. Environment as run_ovmf.sh; OVMF_TIMEOUT
# defaults to 600 s here (several boots). Exit status as run_ovmf.sh.
set -uo pipefail

if [ $# -lt 4 ]; then
  echo "usage: $0 OUTDIR VYRSIM BOARD IMAGE.efi ..." >&2
  exit 2
fi
out=$1
vyrsim=$2
board=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
if ! command -v qemu-system-x86_64 >/dev/null; then
  echo "platform_run: qemu-system-x86_64 is missing" >&2
  exit 77
fi

"$vyrsim" bmc --listen 127.0.0.1:0 --board "$board" --transcript "$out/ovmf-bmc-transcript.txt" \
  >"$out/ovmf-bmc.log" 2>&1 &
bmc=$!
trap 'kill $bmc 2>/dev/null; wait $bmc 2>/dev/null' EXIT
port=
for _ in $(seq 150); do
  port=$(grep -o -m1 'listening on 127\.0\.0\.1:[0-9]*' "$out/ovmf-bmc.log" | cut -d: -f2)
  [ -n "$port" ] && break
  kill -0 $bmc 2>/dev/null || break
  sleep 0.2
done
if [ -z "$port" ]; then
  echo "platform_run: the BMC process did not start:" >&2
  cat "$out/ovmf-bmc.log" >&2
  exit 2
fi

script=$out/ovmf-startup.nsh
qemu_args=${OVMF_QEMU_ARGS:-}
smbios=0
for image in "$@"; do
  [ "$(basename "$image")" = SmbiosBmcDxe.efi ] && smbios=1
done
browser=0
for image in "$@"; do
  [ "$(basename "$image")" = BrowserOpen.efi ] && browser=1
done
keys=
if [ $browser = 1 ]; then
  keys=$out/ovmf-keys.txt
  # The volume menu (the FAT drive is the first volume), the file menu, the box after the run,
  # then ESC: the file menu of a volume's root leaves the browser.
  cat >"$keys" <<'EOF'
expect [Up/Down] move
send \r
select MemRuleCheck.efi
expect +--
send \e
expect [Up/Down] move
send \e
EOF
fi
if [ $smbios = 1 ]; then
  "$here/smbios_caches.sh" "$out/smbios-caches.bin" 1
  qemu_args="$qemu_args -smbios file=$out/smbios-caches.bin -smbios type=17,part=QEMU-DIMM,speed=2133"
fi
{
  echo "fs0:"
  apps=()
  for image in "$@"; do
    name=$(basename "$image")
    case $name in
      BootPass.efi) ;;
      PlatformShimDxe.efi | *Dxe.efi) echo "load $name" ;;
      *) apps+=("$name") ;;
    esac
  done
  echo "dmpstore Setup -guid EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"
  for image in "$@"; do
    [ "$(basename "$image")" = BootPass.efi ] && echo "BootPass.efi"
  done
  [ $smbios = 1 ] && echo "smbiosview -t 39"
  for name in "${apps[@]}"; do
    echo "$name"
  done
  echo "echo VYR-OVMF-DONE"
  echo "reset -s"
} >"$script"

start=$(date +%s%N)
OVMF_BMC_PORT=$port OVMF_REBOOT=1 OVMF_SCRIPT="$script" OVMF_QEMU_ARGS="$qemu_args" \
  OVMF_KEYS="$keys" OVMF_KEY_WAIT=${OVMF_KEY_WAIT:-240} \
  OVMF_TIMEOUT=${OVMF_TIMEOUT:-600} "$here/run_ovmf.sh" "$out/ovmf-serial.log" "$@"
status=$?
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
kill $bmc 2>/dev/null
wait $bmc 2>/dev/null
trap - EXIT
printf 'OVMF platform run: %d.%03d s, status %d, serial log %s\n' $((elapsed_ms / 1000)) \
  $((elapsed_ms % 1000)) $status "$out/ovmf-serial.log"
exit $status
