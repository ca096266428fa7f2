#!/usr/bin/env python3
"""Runs the benchmarks of a Release build and prints one table, each row next to its anchor.

    bench_table.py BUILD_DIR OUT_JSON

Each row is a function in ROWS that takes the Runner and returns one or more Row values; a new
row is one more function there. Google Benchmark programs run once each (their JSON output is
kept), so a figure and its anchor always come from the same run of the same program.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, asdict, field


@dataclass
class Row:
    name: str
    figure: str
    anchor: str = ""
    ratio: str = ""
    note: str = ""
    values: dict = field(default_factory=dict)


class Runner:
    def __init__(self, build_dir):
        self.build = build_dir
        self.source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        self._runs = {}

    def gbench(self, program):
        """The benchmarks of one Google Benchmark program by name, from one run of it."""
        if program not in self._runs:
            path = os.path.join(self.build, "benchmarks", program)
            out = subprocess.run([path, "--benchmark_format=json"], check=True, text=True,
                                 capture_output=True, cwd=self.source).stdout
            self._runs[program] = {b["name"]: b for b in json.loads(out)["benchmarks"]}
        return self._runs[program]


def per_second(value):
    for unit, scale in (("G", 1e9), ("M", 1e6), ("k", 1e3)):
        if value >= scale:
            return f"{value / scale:.2f} {unit}/s"
    return f"{value:.1f} /s"


def seconds_of(bench):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[bench["time_unit"]]
    return bench["real_time"] * scale


def format_engine(r):
    b = r.gbench("format_bench")
    engine, libc = seconds_of(b["BM_FormatEngine"]), seconds_of(b["BM_Snprintf"])
    return [Row("FormatEngine, one console line", f"{engine * 1e9:.0f} ns",
                f"glibc snprintf {libc * 1e9:.0f} ns", f"{libc / engine:.2f}x snprintf's speed",
                values={"engine_ns": engine * 1e9, "snprintf_ns": libc * 1e9})]


def address_map(r):
    b = r.gbench("address_map_bench")
    to_rank = b["BM_SystemToRank"]["items_per_second"]
    to_system = b["BM_RankToSystem"]["items_per_second"]
    rows = [Row("Address translation, system to rank", per_second(to_rank),
                values={"per_second": to_rank}),
            Row("Address translation, rank to system", per_second(to_system),
                values={"per_second": to_system})]
    for arg, what in (("0", "4 sockets from the registers"), ("1", "largest record")):
        check = b[f"BM_VerifyRankRoundTrip/{arg}"]
        ranks = int(check["ranks"])
        rows.append(Row(f"Round-trip check, {what}", f"{seconds_of(check) * 1e6:.1f} us",
                        f"{ranks} ranks", f"{seconds_of(check) * 1e9 / ranks:.0f} ns per rank",
                        values={"us": seconds_of(check) * 1e6, "ranks": ranks}))
    return rows


def device_path(r):
    b = r.gbench("device_path_bench")
    sim, bare = b["SimulatorPool"]["items_per_second"], b["MallocPool"]["items_per_second"]
    return [Row("Device-path text to path (tool disk)", per_second(bare),
                f"over the simulator's pool {per_second(sim)}", "",
                values={"malloc_pool_per_second": bare, "simulator_pool_per_second": sim})]


def splash(r):
    b = r.gbench("early_video_bench")["BM_EarlyVideoSplash"]
    writes, least = b["window_writes"], b["least_writes"]
    banks, least_banks = b["bank_selections"], b["least_bank_selections"]
    return [Row("Splash: window writes", f"{writes:.0f}",
                f"floor {least:.0f} (frame bytes / 4-byte stores)", f"{writes / least:.2f}x floor",
                values={"writes": writes, "floor": least}),
            Row("Splash: bank selections", f"{banks:.0f}", f"floor {least_banks:.0f}",
                f"{banks / least_banks:.2f}x floor",
                values={"selections": banks, "floor": least_banks})]


def ovmf_to_shell_seconds(r):
    """Seconds from QEMU's start until OVMF has started the UEFI shell, or None with a note."""
    code = os.environ.get("OVMF_CODE", "/usr/share/OVMF/OVMF_CODE_4M.fd")
    varsfile = os.environ.get("OVMF_VARS", "/usr/share/OVMF/OVMF_VARS_4M.fd")
    qemu = shutil.which("qemu-system-x86_64")
    if qemu is None or not os.path.exists(code) or not os.path.exists(varsfile):
        return None, "QEMU or OVMF not installed: OVMF row skipped"
    with tempfile.TemporaryDirectory() as work:
        os.mkdir(os.path.join(work, "fat"))
        shutil.copy(varsfile, os.path.join(work, "vars.fd"))
        command = [qemu, "-machine", "q35", "-m", "512", "-nographic", "-no-reboot",
                   "-net", "none", "-drive", f"if=pflash,format=raw,readonly=on,file={code}",
                   "-drive", f"if=pflash,format=raw,file={work}/vars.fd",
                   "-drive", f"format=raw,file=fat:rw:{work}/fat"]
        start = time.monotonic()
        qemu_run = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT)
        seen = b""
        try:
            while time.monotonic() - start < 120:
                chunk = qemu_run.stdout.read1(4096)
                if not chunk:
                    break
                seen += chunk
                if b"UEFI Interactive Shell" in seen:
                    return time.monotonic() - start, ""
        finally:
            qemu_run.kill()
            qemu_run.wait()
    return None, "OVMF did not reach the UEFI shell within 120 s"


def full_boot(r):
    b = r.gbench("boot_loop_bench")["BM_DefaultBoardBootLoop"]
    sim = seconds_of(b)
    boots = int(b["boots"])
    ovmf, note = ovmf_to_shell_seconds(r)
    figure = f"{sim * 1e3:.1f} ms for {boots} boots" if boots else ""
    if ovmf is None:
        return [Row("Default board, every module, every boot", figure, "", "", note,
                    values={"sim_ms": sim * 1e3})]
    return [Row("Default board, every module, every boot", figure,
                f"OVMF to the UEFI shell under QEMU {ovmf:.2f} s", f"{ovmf / sim:.0f}x faster",
                values={"sim_ms": sim * 1e3, "ovmf_s": ovmf})]


def shipped_images(source):
    """The images the project ships: modules declared outside tests/ (the rest are test images)."""
    names = set()
    for folder in os.listdir(source):
        listfile = os.path.join(source, folder, "CMakeLists.txt")
        if folder != "tests" and os.path.isfile(listfile):
            with open(listfile) as f:
                names.update(re.findall(r"vyr_module\((\w+)", f.read()))
    return names


def images(r):
    folder = os.path.join(r.build, "efi")
    shipped = shipped_images(r.source)
    rows, total = [], 0
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        if name.endswith(".efi") and name[:-4] in shipped:
            size = os.path.getsize(os.path.join(folder, name))
            total += size
            rows.append(Row(f"Image {name}", f"{size} bytes", values={"bytes": size}))
    if not rows:
        return [Row("Images", "", note="no UEFI images built (clang/lld-link missing)")]
    rows.append(Row("Images, total", f"{total} bytes ({len(rows)} images)",
                    values={"bytes": total}))
    return rows


def memory_test(r):
    b = r.gbench("memtest_bench")
    rows = []
    for name, what in (("BM_RankDataTest", "data test"), ("BM_AddressLineTest", "address lines")):
        x = b[name]
        rows.append(Row(f"SMM memory test, {what}, handler per rank",
                        f"{x['handler_us_per_rank']:.1f} us",
                        f"per SMI {x['handler_us_per_smi']:.0f} us",
                        f"{int(x['ranks'])} ranks, {int(x['descriptors'])} map descriptors",
                        values={"us_per_rank": x["handler_us_per_rank"],
                                "us_per_smi": x["handler_us_per_smi"]}))
    return rows


def memory_post(r):
    rows = []
    for name, x in sorted(r.gbench("memory_post_bench").items()):
        variant = name.split("/")[1]
        outcome = "calibrated" if x["gave_up"] == 0 else f"gave up (bound {int(x['gave_up'])})"
        rows.append(Row(f"Video memory POST, {variant}", f"{seconds_of(x) * 1e3:.2f} ms",
                        f"{x['simulated_ms']:.1f} ms simulated, {int(x['engine_runs'])} engine runs",
                        outcome,
                        values={"ms": seconds_of(x) * 1e3, "simulated_ms": x["simulated_ms"],
                                "engine_runs": x["engine_runs"], "gave_up": x["gave_up"]}))
    return rows


def bmc_links(r):
    kcs = r.gbench("bmc_link_bench")["BM_KcsExternRoundTrip/real_time"]["items_per_second"]
    rows = [Row("BMC process, KCS requests over the external-BMC link", per_second(kcs),
                note="Get Device ID, loopback TCP", values={"per_second": kcs})]
    if shutil.which("ipmitool") is None:
        rows.append(Row("BMC process, IPMI over LAN", "", note="ipmitool not installed: skipped"))
        return rows
    out = subprocess.run([os.path.join(r.source, "tests/bmc_lan/operator_loop.sh"),
                          os.path.join(r.build, "tools", "vyrsim"),
                          os.path.join(r.source, "tests/bmc_lan/operator_board.json"), "--figures"],
                         check=True, text=True, capture_output=True, cwd=r.source).stdout
    found = re.search(r"Get Device ID: ([0-9.]+) runs per second .*?; ([0-9.]+) round trips per "
                      r"second inside one session", out)
    if found is None:
        raise KeyError("operator_loop.sh --figures printed no LAN figures")
    runs, trips = float(found.group(1)), float(found.group(2))
    rows.append(Row("BMC process, IPMI over LAN (Debian's ipmitool)", per_second(trips),
                    f"a session per command {per_second(runs)}", f"{trips / runs:.0f}x",
                    values={"per_second": trips, "sessions_per_second": runs}))
    return rows


ROWS = [format_engine, address_map, device_path, splash, memory_test, memory_post, bmc_links,
        full_boot, images]


def main():
    build, out_json = sys.argv[1], sys.argv[2]
    runner = Runner(build)
    rows = []
    for row in ROWS:
        try:
            rows.extend(row(runner))
        except (subprocess.CalledProcessError, KeyError, OSError) as error:
            rows.append(Row(row.__name__, "", note=f"failed: {error}"))
    headers = ("Row", "Figure", "Anchor (same run)", "Ratio")
    cells = [(x.name, x.figure, x.anchor, x.ratio or x.note) for x in rows]
    widths = [max(len(h), *(len(c[i]) for c in cells)) for i, h in enumerate(headers)]
    line = "  ".join(h.ljust(w) for h, w in zip(headers, widths))
    print(line)
    print("  ".join("-" * w for w in widths))
    for c in cells:
        print("  ".join(v.ljust(w) for v, w in zip(c, widths)).rstrip())
    os.makedirs(os.path.dirname(out_json) or ".", exist_ok=True)
    with open(out_json, "w") as f:
        json.dump([asdict(x) for x in rows], f, indent=2)
        f.write("\n")
    print(f"\nWrote {out_json}")
    return 1 if any(x.note.startswith("failed") for x in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
