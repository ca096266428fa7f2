#!/usr/bin/env bash
# Merges the raw profiles of a coverage build's test run, writes the HTML report and prints the
# line and branch coverage of module code per folder (not the simulator, tools or tests).
#   coverage_report.sh BUILD_DIR OUT_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build="$1"
out="$2"
# Everything that is not module code. Files generated into a build folder are left out; a source
# named through it ("build-coverage/../common/x.cpp", as a compiler cache writes paths) is not.
ignore='/(sim|tests|tools|benchmarks|fuzz|uefi)/|/usr/|/build[^/]*/[^.]'

llvm-profdata merge -sparse "$build"/profiles/*.profraw -o "$build/coverage.profdata"
objects=()
while IFS= read -r binary; do
  objects+=(-object "$binary")
done < <(find "$build/tests" "$build/modules" -type f \( -name 'test_*' -o -name '*.so' \) \
  -perm -u+x | sort)
rm -rf "$out"
llvm-cov show -format=html -output-dir="$out" -show-branches=count \
  -instr-profile="$build/coverage.profdata" -ignore-filename-regex="$ignore" "${objects[@]:1}"
llvm-cov export -format=text -summary-only -instr-profile="$build/coverage.profdata" \
  -ignore-filename-regex="$ignore" "${objects[@]:1}" >"$build/coverage.json"
python3 scripts/coverage_summary.py "$build/coverage.json" "$PWD"
echo "HTML report: $out/index.html"
