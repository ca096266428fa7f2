#!/bin/bash
# Checks MemRuleCheck's report in the cleaned console text of an OVMF run under QEMU:
#
#   check_MemRuleCheck.sh LOG.txt
#
# OVMF has no "IntelSetup" variable, no IPMI transport and none of the memory test's leftovers,
# and QEMU's processor is none the decode knows, so the report is fixed but for the memory map,
# whose lines are checked for their numbering and format.
set -uo pipefail

text=$1
# The report: from the shell running the application to the shell's next prompt.
report=$(sed -n '/^FS0:\\> MemRuleCheck\.efi/,/^FS0:\\>/p' "$text" | sed '1d;$d')
failed=0

expect_line() {
  if grep -qxF -- "$1" <<<"$report"; then
    echo "ok    $1"
  else
    echo "FAIL  no line \"$1\""
    failed=1
  fi
}

expect_line "Fail to read variable IntelSetup"
expect_line "Fail to locate EFI_IPMI_TRANSPORT"
expect_line "MemTest Setup Data check PASS"
expect_line "MemTest Intel Setup backup check PASS"
expect_line "MemTest SMM protocol check PASS"
expect_line "Scan address map fail (3)"

# The memory map: framing, then lines numbered from 1 without a gap.
map=$(sed -n '/^================Memory Map Dump====================$/,/^====================================================$/p' <<<"$report")
lines=$(sed '1d;$d' <<<"$map")
count=$(grep -c . <<<"$lines")
format='^[0-9]+ 0x[0-9A-F]{16} 0x[0-9A-F]{16} - [0-9]+ 0x[0-9A-F]{16}$'
if [ -z "$map" ] || [ "$(tail -n1 <<<"$map")" != "====================================================" ]; then
  echo "FAIL  the memory map dump is not framed"
  failed=1
elif [ "$count" -lt 1 ] || [ "$(grep -cE "$format" <<<"$lines")" -ne "$count" ] ||
  [ "$(cut -d' ' -f1 <<<"$lines" | tr '\n' ' ')" != "$(seq -s' ' 1 "$count") " ]; then
  echo "FAIL  memory map lines are not numbered 1 to $count in the descriptor format:"
  head -n3 <<<"$lines" | sed 's/^/        /'
  failed=1
else
  echo "ok    memory map dump: $count descriptors"
fi

# After the failed scan, the SAD table alone: 20 lines of zeros, nothing after it.
after=$(sed -n '/^Scan address map fail (3)$/,$p' <<<"$report" | sed '1d')
zeros=$(printf '0\t%.0s' 1 2 3 4 5 6 7 8)
if [ "$(grep -c . <<<"$after")" -eq 20 ] && [ "$(grep -cxF -- "$zeros" <<<"$after")" -eq 20 ]; then
  echo "ok    address-map dump: 20 SAD lines"
else
  echo "FAIL  the address-map dump after the failed scan is not 20 lines of zeros:"
  head -n3 <<<"$after" | cat -A | sed 's/^/        /'
  failed=1
fi
exit $failed
