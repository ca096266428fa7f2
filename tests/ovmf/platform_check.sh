#!/bin/bash
# Checks what the platform run left (platform_run.sh with boards/ovmf-legacy-flags.json):
#
#   platform_check.sh OUTDIR
#
# The serial console (ovmf-serial.log, cleaned into ovmf-serial.txt), the BMC's transcript and its
# event log tell the story of three boots: the BMC's legacy boot flags change "Setup" and the
# configuration is reported (boot 1, reset by BootPass); the BMC's configuration request is
# applied and BiosConfigSyncDxe resets through 0xCF9 (boot 2); the applied configuration is
# reported equal to the request, MemRuleCheck queries the BMC and IpmiPing measures round trips
# (boot 3). The security-device report is never answered: the transport errs and the boot goes on.
# In every boot SmbiosBmcDxe sends the processor record (QEMU's type 4 with the cache records the
# run adds) and the DIMM record (QEMU's memory device, placed by the shim's memory map); the last
# boot shows its power-supply records with the shell's smbiosview. Then BrowserOpen opens the file
# browser on the shim's console setup UI and the keys typed on the serial line pick
# MemRuleCheck.efi from the FAT volume; it runs, and ESC leaves.
# Prints the KCS round trips per second.
set -uo pipefail

out=$1
sed -E -e 's#\x1b\[[0-9;?]*[ -/]*[@-~]##g' -e 's#\x1b[()][0-9A-Za-z]##g' -e 's#\x1b[=>78cDEHM]##g' \
  -e 's#\r##g' "$out/ovmf-serial.log" >"$out/ovmf-serial.txt"
serial=$out/ovmf-serial.txt
transcript=$out/ovmf-bmc-transcript.txt
events=$out/ovmf-bmc.log
failed=0

check() { # check "what" command...
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then
    echo "ok    $what"
  else
    echo "FAIL  $what"
    failed=1
  fi
}
count() { grep -a -c -F -- "$2" "$1"; }

boots=$(count "$serial" "[VYR] Platform: IPMI transport over KCS at 0xCA2: Success")
check "three boots, each with the KCS transport installed (saw $boots)" test "$boots" -eq 3
check "BmcPeiStatusDxe's message on the serial console in each boot" \
  test "$(count "$serial" "[VYR]: Get gVyrBmcPeiTestStatusHobGuid failure")" -eq 3
check "the boot-mode and security reports reach the BMC over KCS" \
  grep -a -q "# OEM security device status 0x" "$transcript"
check "the boot-mode report of boot 1 names UEFI, the next ones legacy" \
  bash -c "grep -a '# OEM boot mode report' '$transcript' | head -1 | grep -q 'UEFI (1)' &&
    grep -a '# OEM boot mode report' '$transcript' | tail -1 | grep -q 'legacy (0)'"
check "the boot flags read over KCS ask for legacy, persistent" \
  grep -a -q "# valid, persistent, legacy" "$transcript"
# "Setup" as dmpstore shows it after BmcInventoryDxe in boot 1: byte 0x29A (boot mode) is 0.
row=$(grep -a -m1 "^  00000290:" "$serial")
check "the boot flags changed \"Setup\" (byte 0x29A is 00 in boot 1: $(cut -c13-60 <<<"$row"))" \
  test "$(awk '{print $11}' <<<"$row")" = "00"

# The security report is never answered: QEMU's KCS device answers the guest itself with
# completion code 0xC3 (timeout) before the transport's own bound, the transport errs and the
# driver goes on. Nothing else errs in the transport (MemRuleCheck's query is refused by this
# BMC with 0xC1): a request that failed after the unanswered one would mean the interface was
# left busy.
check "the BMC leaves the security report unanswered" \
  bash -c "grep -a -A3 '# OEM security device status' '$transcript' | grep -q -- '-> EFI_NO_RESPONSE'"
check "the unanswered security report ends with QEMU's timeout answer (0xC3) in each boot" \
  test "$(count "$serial" "[VYR] KCS: NetFn 0x36 Cmd 0x04: Device Error (completion code 0xC3)")" -eq 3
others=$(grep -a "^\[VYR\] KCS: \|^\[VYR\] Platform: BMC " "$serial" |
  grep -a -v -F -e "NetFn 0x36 Cmd 0x04: Device Error (completion code 0xC3)" \
    -e "NetFn 0x36 Cmd 0x02: Device Error (completion code 0xC1)" \
    -e "[VYR] Platform: BMC device 0x")
check "no other request errs in the transport${others:+ (saw: $(head -1 <<<"$others"))}" \
  test -z "$others"
check "BmcInventoryDxe goes on after it" \
  grep -a -q "^\[VYR\] Register for UpdateQ7InfoCallBack" "$serial"

check "BiosConfigSyncDxe resets once, through 0xCF9" \
  test "$(count "$serial" "[VYR] Power cycle reset.")" -eq 1
check "the BMC's events: report (boot 1), request read (boot 2), report equal (boot 3)" \
  bash -c "grep -a -o 'report taken: .*differs from the request\|asks for the requested configuration\|reports S0 again: boot 3\|report taken: .*equal to the request' '$events' |
    sed 's/report taken: .*differs.*/differs/; s/report taken: .*equal.*/equal/' | tr '\n' ' ' |
    grep -q 'differs asks for the requested configuration reports S0 again: boot 3 equal'"
check "MemRuleCheck's query reaches the BMC in boot 3" \
  bash -c "grep -a -A1 '^\[boot 3,' '$transcript' | grep -q 'ipmitool raw 0x36 0x02 0xe6 0x2b 0x00 0x00 0xc8'"
check "IpmiPing's round trips all answered" \
  grep -a -q "^IpmiPing: 200 Get Device ID round trips, 0 failed" "$serial"
check "the startup script reached its end" grep -a -q "^VYR-OVMF-DONE" "$serial"

check "the shim's console setup UI is installed in each boot" \
  test "$(count "$serial" "[VYR] Platform: setup UI on the text console: Success")" -eq 3
browse=$(sed -n '/^FS0:\\> BrowserOpen.efi/,/^FS0:/p' "$serial")
check "the browser's volume menu shows the FAT drive highlighted" grep -q "^> HDD: " <<<"$browse"
check "the keys moved the file menu's highlight to MemRuleCheck.efi" \
  grep -q "^> MemRuleCheck.efi$" <<<"$browse"
check "MemRuleCheck ran from the browser: its BMC query comes twice in boot 3" \
  test "$(grep -a -A1 '^\[boot 3,' "$transcript" | grep -c 'ipmitool raw 0x36 0x02 0xe6 0x2b 0x00 0x00 0xc8')" -eq 2
check "the box after the run" grep -q -F "+-- Application execution complete --+" <<<"$browse"
check "ESC left the browser" grep -q "^BrowserOpen: OpenFileBrowser returned Success" <<<"$browse"

processor='# OEM processor record (sub-command 0x04): processor 0 "pc-q35-'
check "SmbiosBmcDxe's processor record, with the three cache sizes, reaches the BMC in each boot" \
  test "$(grep -a -F -- "$processor" "$transcript" | grep -c -F 'caches 32/256/20480 KiB')" -eq 3
dimm='# OEM DIMM record (sub-command 0x05): socket 0 channel 0 DIMM 0 (slot 0), "QEMU-DIMM", 512 MiB, 2133 MT/s'
check "SmbiosBmcDxe's DIMM record (QEMU's 512 MiB memory device) reaches the BMC in each boot" \
  test "$(count "$transcript" "$dimm")" -eq 3
check "no other processor or DIMM record reaches the BMC" \
  test "$(grep -a -c '# OEM processor record\|# OEM DIMM record' "$transcript")" -eq 6
# smbiosview prints each record's fields; the serial number is the part after the space, so it
# starts with one.
psu=$(sed -n '/smbiosview -t 39/,/^FS0:/p' "$serial")
check "smbiosview -t 39 shows two power-supply records" \
  test "$(grep -c "^Structure Type: System Power Supply" <<<"$psu")" -eq 2
for field in "Location: In the back,inside-Power Supply" "Location: In the back,Outside-Power Supply" \
  "Manufacturer: DELTA" "AssetTagNumber: PS0A123456" "SerialNumber:  D8A19C0002" \
  "ModelPartNumber: DPS-800AB-5 B" "MaxPowerCapacity: 0x320"; do
  check "the power-supply records show \"$field\"" grep -q -F -- "$field" <<<"$psu"
done

# Round trips per second: the last 200 Get Device ID exchanges, by the BMC's time stamps.
rate=$(awk '/^\[boot / { gsub(/[\[\],]/, ""); t = $3 } /ipmitool raw 0x06 0x01$/ { print t }' \
  "$transcript" | tail -n 200 | awk 'NR == 1 { a = $1 } { b = $1; n++ }
    END { if (n > 1 && b > a) printf "%.0f", (n - 1) * 1000 / (b - a); else print 0 }')
echo "KCS round trips (Get Device ID): $rate per second"
exit $failed
