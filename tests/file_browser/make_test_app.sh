#!/usr/bin/env bash
# Writes the smallest PE headers of an x64 EFI application (MZ, e_lfanew 0x80, PE, machine 0x8664,
# PE32+ magic, subsystem 10): what the browser checks and the simulator's loader accepts before it
# starts the host build of the same name.
#   make_test_app.sh FILE
set -euo pipefail
head -c 512 /dev/zero >"$1"
# The bytes are given as printf escapes.
# shellcheck disable=SC2059
put() { printf "$2" | dd of="$1" bs=1 seek=$(($3)) conv=notrunc status=none; }
put "$1" 'MZ' 0
put "$1" '\x80' 0x3C
put "$1" 'PE\0\0' 0x80
put "$1" '\x64\x86' 0x84
put "$1" '\x0b\x02' 0x98
put "$1" '\x0a' 0xDC
