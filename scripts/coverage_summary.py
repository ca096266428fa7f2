#!/usr/bin/env python3
"""Line and branch coverage per module folder, from `llvm-cov export -summary-only`.

    coverage_summary.py COVERAGE_JSON SOURCE_ROOT
"""
import json
import os
import sys
from collections import defaultdict


def main():
    data = json.load(open(sys.argv[1]))
    root = os.path.realpath(sys.argv[2]) + os.sep
    folders = defaultdict(lambda: [0, 0, 0, 0])  # lines covered, lines, branches covered, branches
    for export in data["data"]:
        for f in export["files"]:
            path = os.path.realpath(f["filename"])
            if not path.startswith(root):
                continue
            folder = os.path.relpath(path, root).split(os.sep)[0]
            s = f["summary"]
            t = folders[folder]
            t[0] += s["lines"]["covered"]
            t[1] += s["lines"]["count"]
            t[2] += s["branches"]["covered"]
            t[3] += s["branches"]["count"]

    def pct(covered, count):
        return f"{100.0 * covered / count:5.1f}%" if count else "    -"

    print(f"\n{'Module folder':<20} {'Lines':>16} {'':>6}  {'Branches':>14} {'':>6}")
    total = [0, 0, 0, 0]
    for folder in sorted(folders):
        t = folders[folder]
        total = [a + b for a, b in zip(total, t)]
        print(f"{folder:<20} {t[0]:>7} / {t[1]:<6} {pct(t[0], t[1])}  {t[2]:>5} / {t[3]:<6} "
              f"{pct(t[2], t[3])}")
    print(f"{'all module code':<20} {total[0]:>7} / {total[1]:<6} {pct(total[0], total[1])}  "
          f"{total[2]:>5} / {total[3]:<6} {pct(total[2], total[3])}")


if __name__ == "__main__":
    main()
