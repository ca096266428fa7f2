#!/usr/bin/env bash
# Checks the habits that keep the tree clean: every tracked C++ source in the checked-in
# clang-format style, and every shell script clean under shellcheck. Generated tables (*.inc)
# are left as their scripts write them.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
mapfile -t scripts < <(git ls-files '*.sh' run test bench .ci/run)

status=0
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "lint: C++ sources differ from the checked-in style (clang-format -i FILE)" >&2
  status=1
fi
if ! shellcheck "${scripts[@]}"; then
  echo "lint: shellcheck found problems in the scripts" >&2
  status=1
fi
exit "$status"
