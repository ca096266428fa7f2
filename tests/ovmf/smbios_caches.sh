#!/bin/bash
# Writes raw SMBIOS cache records (type 7) for QEMU's `-smbios file=FILE`: QEMU publishes no
# cache records of its own, and SmbiosBmcDxe's processor report takes three per processor.
#
#   smbios_caches.sh FILE [PROCESSORS]
#
# Per processor: L1 32 KiB, L2 256 KiB, L3 20 MiB (sizes in 1 KiB units), in that order, each a
# 19-byte formatted area (SMBIOS 2.1 layout) and its designation string. Handles 0x0700 up.
set -euo pipefail
out=$1
processors=${2:-1}
: >"$out"
record() { # record HANDLE LEVEL SIZE-WORD SYSTEM-TYPE ASSOCIATIVITY: the bytes as escapes
  local config=$((0x0180 + $2 - 1))
  printf '\\x07\\x13\\x%02x\\x%02x\\x01\\x%02x\\x%02x\\x%02x\\x%02x\\x%02x\\x%02x' \
    $(($1 & 0xFF)) $(($1 >> 8)) $((config & 0xFF)) $((config >> 8)) \
    $(($3 & 0xFF)) $(($3 >> 8)) $(($3 & 0xFF)) $(($3 >> 8))
  # SRAM types (supported, current): other; speed unknown; multi-bit ECC; the cache type; ways.
  printf '\\x02\\x00\\x02\\x00\\x00\\x06\\x%02x\\x%02x' "$4" "$5"
  printf 'L%d Cache\\x00\\x00' "$2"
}
handle=$((0x0700))
for _ in $(seq "$processors"); do
  {
    printf '%b' "$(record $handle 1 $((0x0020)) 4 7)"
    printf '%b' "$(record $((handle + 1)) 2 $((0x0100)) 5 7)"
    printf '%b' "$(record $((handle + 2)) 3 $((0x5000)) 5 8)"
  } >>"$out"
  handle=$((handle + 3))
done
