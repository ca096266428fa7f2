#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with, when any is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang lld clang-format      # host and firmware toolchains
  shellcheck                                        # script checks in .ci/run
  libclang-rt-dev                                   # clang's fuzzer and sanitizer runtimes
  llvm                                              # llvm-profdata, llvm-cov (./test --coverage)
  python3                                           # ./bench's table, the coverage summary
  googletest libgtest-dev libgmock-dev libbenchmark-dev  # tests and benchmarks
  nlohmann-json3-dev libcli11-dev libpng-dev        # simulator and tools
  ovmf qemu-system-x86                              # real-firmware runs
  libefivar-dev pkg-config                          # device-path peer test
  dmidecode                                         # SMBIOS peer test
  tmux                                              # terminal test of vyrsim browse
  libssl-dev                                        # the BMC's LAN authentication (MD5)
  ipmitool                                          # the operator's client against the BMC
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (run as root, or install them)" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
