#!/usr/bin/env bash
# The operator loop with Debian's ipmitool: a BMC process serves the board over KCS and LAN, the
# operator sets a boot override, the simulator boots against the process, and ipmitool reads back
# what the BMC holds afterwards.
#   operator_loop.sh VYRSIM BOARD              the checks (what ./test runs)
#   operator_loop.sh VYRSIM BOARD --figures    also prints round trips per second of Get Device ID
#                                              and the time from bootdev to the "Setup" change
set -euo pipefail
vyrsim="$1"
board="$2"
figures="${3:-}"
work="$(mktemp -d)"
bmc_pid=""
cleanup() {
  [ -n "$bmc_pid" ] && kill "$bmc_pid" 2>/dev/null && wait "$bmc_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- BMC process log" >&2
  cat "$work/bmc.out" >&2
  exit 1
}

"$vyrsim" bmc --listen 127.0.0.1:0 --lan 127.0.0.1:0 -b "$board" -t "$work/bmc-transcript.txt" \
  >"$work/bmc.out" 2>&1 &
bmc_pid=$!
for _ in $(seq 100); do
  grep -q "IPMI over LAN (RMCP) listening" "$work/bmc.out" && break
  sleep 0.05
done
kcs_port="$(sed -n 's/.*KCS (QEMU external BMC) listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/bmc.out")"
lan_port="$(sed -n 's/.*IPMI over LAN (RMCP) listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/bmc.out")"
{ [ -n "$kcs_port" ] && [ -n "$lan_port" ]; } || fail "the BMC process did not start"

ipmi() { ipmitool -I lan -H 127.0.0.1 -p "$lan_port" -U operator -P loop-pass -L OPERATOR "$@"; }
# The byte of "Setup" at OFFSET as the last boot left it.
setup_byte() {
  python3 -c 'import json,sys
v=[x for x in json.load(open(sys.argv[1])) if x["name"]=="Setup"][0]
print(int(v["data"][2*int(sys.argv[2],16):2*int(sys.argv[2],16)+2],16))' "$1/variables.json" "$2"
}
boot() { "$vyrsim" --bmc "127.0.0.1:$kcs_port" -b "$board" -q -o "$work/$1" -n "$2" >"$work/$1.out" 2>&1 ||
  fail "boot $1: $(cat "$work/$1.out")"; }

# 1. A next-boot-only legacy PXE boot, then a power cycle: the first boot applies it and keeps
#    the old mode for recovery; the BMC drops the request when the second boot starts (the host's
#    S0 report), and that boot restores UEFI.
ipmi chassis bootdev pxe >/dev/null || fail "bootdev pxe"
grep -q "Boot parameter data: 8004000000" <<<"$(ipmi chassis bootparam get 5)" || fail "bootdev pxe held"
boot once 2
{ grep -q '^boot 1 .*' "$work/once.out" &&
  sed -n '/^boot 1 /,/^boot 2 /p' "$work/once.out" | grep -q '"Setup".*\[0x29A\] 01 -> 00'; } ||
  fail "the one-time legacy request did not reach Setup: $(cat "$work/once.out")"
grep -q "\[VYR\] IPMI boot mode:1 Persistent:0" "$work/once/boot.log" || fail "no one-time request seen"
[ "$(setup_byte "$work/once" 0x29A)" = 1 ] || fail "the recovery boot did not restore UEFI"
out="$(ipmi chassis bootparam get 5)"
grep -q "Boot parameter data: 0004000000" <<<"$out" || fail "the one-time request was not spent: $out"

# 2. A persistent legacy disk boot, then the BIOS configuration the firmware reported, read raw:
#    three enterprise bytes, then the record whose byte 14 is the boot mode.
start=$(date +%s.%N)
ipmi chassis bootdev disk options=persistent >/dev/null || fail "bootdev disk persistent"
boot persistent 1
stop=$(date +%s.%N)
[ "$(setup_byte "$work/persistent" 0x29A)" = 0 ] || fail "the persistent request did not reach Setup"
out="$(ipmi chassis bootparam get 5)"
grep -q "Boot parameter data: c008000000" <<<"$out" || fail "persistent flags not held: $out"
grep -q "Options apply to all future boots" <<<"$out" || fail "persistent flags shown wrong: $out"
read -r -a record <<<"$(ipmi raw 0x36 0x0b 0x3c 0x5a 0x00 0x1c | tr '\n' ' ')"
{ [ "${record[*]:0:3}" = "3c 5a 00" ] && [ "${record[17]}" = 00 ]; } ||
  fail "reported BIOS configuration: ${record[*]}"

# 3. UEFI again, persistent, as most operators leave it (no boot: the BMC now holds the legacy
#    configuration the firmware reported, which a fresh board would take as a request).
ipmi chassis bootdev disk options=persistent,efiboot >/dev/null || fail "bootdev efiboot"
grep -q "Boot parameter data: e008000000" <<<"$(ipmi chassis bootparam get 5)" || fail "efiboot flags"
grep -q "LAN session" "$work/bmc-transcript.txt" || fail "LAN exchanges missing from the transcript"
echo "operator loop: one-time and persistent requests reached Setup; the BMC holds what it should"

if [ "$figures" = --figures ]; then
  n=200
  t0=$(date +%s.%N)
  for _ in $(seq $n); do ipmi raw 0x06 0x01 >/dev/null; done
  t1=$(date +%s.%N)
  # The same requests inside one session (ipmitool exec runs a file of commands).
  for _ in $(seq 2000); do echo "raw 0x06 0x01"; done >"$work/commands"
  t2=$(date +%s.%N)
  ipmi exec "$work/commands" >/dev/null
  t3=$(date +%s.%N)
  python3 -c "import sys; n,a,b,c,d,e,f=map(float,sys.argv[1:]); print(f'ipmitool raw Get Device ID: {n/(b-a):.1f} runs per second ({int(n)} runs, each its own session); {2000/(f-e):.0f} round trips per second inside one session (2000 requests)'); print(f'chassis bootdev to the Setup change (ipmitool + one simulated boot against the process): {d-c:.2f} s')" \
    $n "$t0" "$t1" "$start" "$stop" "$t2" "$t3"
  grep -o "\[ *[0-9.]* ms\] BmcInventoryDxe: \[VYR\] Recovery BIOS boot mode:Success" "$work/persistent/boot.log" |
    sed 's/^/  within that boot, Setup written at (simulated time): /'
fi
