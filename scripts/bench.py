#!/usr/bin/python3
"""Runs every benchmark of a release build with repetitions and prints one table: operation, Tallyra,
baseline, ratio, goal, and whether the goal holds. Times are CPU time (wall-clock time where a
database server does the work), medians of the repetitions; every baseline is measured in the same
run.

    scripts/bench.py BUILD_DIR [--repetitions N] [--json FILE]

scripts/bench.sh builds the release build and runs this.
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BINARIES = ["dispatch_bench", "frame_bench", "reports_bench", "organisation_bench", "templates_bench",
            "consolidation_bench", "python_bench", "server_bench", "console_bench"]

# (operation, Tallyra's benchmark, the baseline's, goal): the ratio Tallyra / baseline at most goal.
RATIOS = [
    ("CsRpt.GetLocalRptList, 500 groups", "CsRpt_GetLocalRptList/500", "Baseline_GroupsWithSampleFlags/500", 2.0),
    ("CsRpt.GetLocalRptList, 2,000 groups", "CsRpt_GetLocalRptList/2000", "Baseline_GroupsWithSampleFlags/2000", 2.0),
    # Linear in the number of groups: 4 times the groups, at most 4.8 times the time.
    ("GetLocalRptList growth, 500 -> 2,000 groups", "CsRpt_GetLocalRptList/2000", "CsRpt_GetLocalRptList/500", 4.8),
    ("QVRpts creation, 10,000 reports", "QVRpts_Create/10000", "Baseline_LoadReports/10000", 1.3),
    ("QVRpts creation, 100,000 reports", "QVRpts_Create/100000", "Baseline_LoadReports/100000", 1.3),
    ("GetPassWord", "PasswordStore_GetPassWord", "Baseline_GetPassWord", 1.2),
    ("seek by name", "Engine_SeekSecondKey", "Baseline_SeekSecondKey", 1.2),
    ("add a row", "Engine_AddRow", "Baseline_AddRow", 1.2),
    ("walk editing every row", "Engine_WalkEditingEveryRow", "Baseline_UpdateEveryRow", 1.5),
    ("pattern match, six stars on 200 characters, failing at the end", "Engine_LikeManyStars/0",
     "Baseline_GlobManyStars/0", 2.0),
    ("pattern match, six stars on 200 characters, failing in the middle", "Engine_LikeManyStars/1",
     "Baseline_GlobManyStars/1", 2.0),
    ("QVCompany.GetList, 20,000 companies", "QVCompany_GetList", "Baseline_ListCompanies", 1.5),
    ("QVSumCond.GetCompanyList", "QVSumCond_GetCompanyList", "Baseline_CompaniesOfACondition", 1.5),
    # The system database on PostgreSQL over a Unix socket (wall-clock time), against libpq directly.
    ("PostgreSQL: seek by name", "Server_SeekSecondKey", "ServerBaseline_SeekSecondKey", 1.5),
    ("PostgreSQL: add a row", "Server_AddRow", "ServerBaseline_AddRow", 1.5),
    ("PostgreSQL: QVRpts creation, 10,000 reports", "Server_QVRptsCreate", "ServerBaseline_LoadReports", 1.5),
    # The console's API over loopback HTTP (wall-clock time), against the same members and JSON in C++.
    ("console: company list, 20,000 companies", "Console_CompanyList", "Direct_CompanyList", 1.5),
    ("console: report register page, 100,000 reports", "Console_ReportPage", "Direct_ReportPage", 1.5),
]

# The goals of the call rows are times of a direct call of the same member measured in the same
# run, so that they hold on a slower or a faster machine alike: the levels they keep were set as
# 30, 45 and 60 ns (150 and 100 ns for Python's own cost) on a machine whose direct call took
# 1.2 ns, and are those times divided by it.
REFERENCE_DIRECT_NS = 1.2

# (operation, benchmark, goal in ns per call on the reference machine); the baseline is a direct
# call of the same member, and the goal the ratio to it.
ABSOLUTE = [
    ("late-bound call by dispatch id", "Invoke_ById", 30),
    ("late-bound call by name", "Invoke_ByName", 45),
    ("late-bound call, a conversion and a default", "Invoke_ByIdWithConversionAndDefault", 60),
]

# The Python module's own cost per call: the call from Python less the loop and the same call from
# C++, against the direct call as above.
PYTHON = [
    ("Python module's own cost, method", "Python_LateBound_Method", "Native_LateBound_Method", 150),
    ("Python module's own cost, property read", "Python_LateBound_Property", "Native_LateBound_Property", 100),
]


# glibc hands the top of its heap back to the system once more than a threshold of it is free, and
# serves a block above another threshold by a fresh mapping; both thresholds move with what the
# process did before. An operation that allocates and frees a few megabytes (a list of 20,000
# companies) then takes fresh pages at every call, and where a page fault is dear (a virtual machine)
# its time swings by two or three times from run to run with the process's history, on both sides.
# Both thresholds are fixed, the same for Tallyra and its baseline, so that a ratio measures work.
ALLOCATOR = {"MALLOC_TRIM_THRESHOLD_": str(256 << 20), "MALLOC_MMAP_THRESHOLD_": str(32 << 20)}


def run_benchmarks(build, repetitions):
    medians = {}
    for name in BINARIES:
        exe = build / "bin" / name
        if not exe.exists():
            print(f"bench: {exe} is missing; scripts/bench.sh builds it", file=sys.stderr)
            continue
        print(f"bench: running {name}", file=sys.stderr, flush=True)
        out = subprocess.run([str(exe), "--benchmark_format=json", f"--benchmark_repetitions={repetitions}",
                              "--benchmark_report_aggregates_only=true"],
                             check=True, capture_output=True, text=True, env=dict(os.environ, **ALLOCATOR)).stdout
        for b in json.loads(out)["benchmarks"]:
            if b.get("aggregate_name") != "median":
                continue
            scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
            # A benchmark whose time is mostly another process's (a database server's) is timed by
            # the wall clock; its name says so.
            run_name = b["run_name"]
            wall = run_name.endswith("/real_time")
            entry = {"ns": b["real_time" if wall else "cpu_time"] * scale}
            if "per_call" in b:
                entry["per_call_ns"] = b["per_call"] * 1e9
            medians[run_name.removesuffix("/real_time")] = entry
    return medians


def big_workbook(path):
    """A 10 MB spreadsheet: numbers and texts over 340,000 rows, every tenth row a formula."""
    import openpyxl
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Data")
    for r in range(1, 340_001):
        ws.append([r, r * 1.5, f"item {r}", f"=A{r}+B{r}" if r % 10 == 0 else r % 7, "x"])
    wb.save(path)


SCAN_TALLYRA = """
import sys, time, tallyra
tallyra.init(sys.argv[2], user="bench", force=True)
start = time.perf_counter()
book = tallyra.Dispatch("Tallyra.Workbook")
book.Open(sys.argv[1])
cell = book.CellFormula          # every cell of the used range, late-bound, as QVTemplate reads it
formulas = 0
for r in range(1, book.Rows + 1):
    for c in range(1, book.Cols + 1):
        if cell(r, c).startswith("="):
            formulas += 1
print(time.perf_counter() - start, formulas)
"""

SCAN_OPENPYXL = """
import sys, time, openpyxl
start = time.perf_counter()
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
formulas = 0
for row in wb.worksheets[0].iter_rows(values_only=True):
    for value in row:
        if isinstance(value, str) and value.startswith("="):
            formulas += 1
wb.close()
print(time.perf_counter() - start, formulas)
"""


def scan(script, args, env):
    """Seconds and the child's peak memory (MB) of one scan, run as a process of its own."""
    process = subprocess.Popen([sys.executable, "-c", script, *args], stdout=subprocess.PIPE, text=True, env=env)
    out = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError(f"the scan failed: {script.strip().splitlines()[1]}")
    seconds, formulas = out.split()
    return float(seconds), usage.ru_maxrss / 1024.0, int(formulas)


def workbook_rows(build, repetitions):
    rows = []
    with tempfile.TemporaryDirectory(prefix="tallyra-bench-") as tmp:
        tmp = Path(tmp)
        path = tmp / "big.xlsx"
        print("bench: writing a 10 MB spreadsheet", file=sys.stderr, flush=True)
        big_workbook(path)
        env = dict(os.environ, PYTHONPATH=str(build / "python"), TALLYRA_REGISTRY=str(tmp / "registry"),
                   TALLYRA_MESSAGE_LOG=str(tmp / "messages.log"))
        ours, theirs = [], []
        for _ in range(repetitions):
            ours.append(scan(SCAN_TALLYRA, [str(path), str(tmp / "home")], env))
            theirs.append(scan(SCAN_OPENPYXL, [str(path)], env))
        if ours[0][2] != theirs[0][2]:
            raise RuntimeError(f"the scans disagree: {ours[0][2]} formulas against {theirs[0][2]}")
        median = lambda values: sorted(values)[len(values) // 2]
        size = path.stat().st_size / 1e6
        rows.append((f"Tallyra.Workbook open and scan, {size:.0f} MB (s), against openpyxl read-only",
                     median([o[0] for o in ours]), median([t[0] for t in theirs]), 1.0, "s"))
        rows.append((f"Tallyra.Workbook open and scan, {size:.0f} MB (peak MB), against openpyxl read-only",
                     median([o[1] for o in ours]), median([t[1] for t in theirs]), 1.0, "MB"))
    return rows


def fmt_time(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.2f} µs"
    return f"{ns:.1f} ns"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=Path)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--json", type=Path, help="also write the table as JSON")
    args = parser.parse_args()
    medians = run_benchmarks(args.build, args.repetitions)

    table = []

    def add(operation, ours, baseline, ratio, goal, holds):
        table.append({"operation": operation, "tallyra": ours, "baseline": baseline, "ratio": ratio,
                      "goal": goal, "holds": holds})

    for operation, ours, base, goal in RATIOS:
        if ours in medians and base in medians:
            r = medians[ours]["ns"] / medians[base]["ns"]
            add(operation, fmt_time(medians[ours]["ns"]), fmt_time(medians[base]["ns"]), f"{r:.2f}x",
                f"<= {goal}x", r <= goal)
    base = medians.get("Baseline_DirectCall")
    for operation, ours, goal in ABSOLUTE:
        if ours in medians and base:
            ns, limit = medians[ours]["ns"], goal / REFERENCE_DIRECT_NS
            add(operation, fmt_time(ns), fmt_time(base["ns"]) + " direct", f"{ns / base['ns']:.1f}x",
                f"<= {limit:.1f}x", ns / base["ns"] <= limit)
    loop = medians.get("Python_EmptyLoop")
    direct = base["ns"] if base else None
    for operation, python, native, goal in PYTHON:
        if python in medians and native in medians and loop and direct:
            own = medians[python]["per_call_ns"] - loop["per_call_ns"] - medians[native]["per_call_ns"]
            limit = goal / REFERENCE_DIRECT_NS
            add(operation, fmt_time(medians[python]["per_call_ns"]),
                fmt_time(medians[native]["per_call_ns"]) + " from C++", f"+{own:.0f} ns = {own / direct:.0f}x direct",
                f"<= {limit:.0f}x", own / direct <= limit)
    try:
        for operation, ours, theirs, goal, unit in workbook_rows(args.build, args.repetitions):
            r = ours / theirs
            shown = (lambda v: f"{v:.2f} s") if unit == "s" else (lambda v: f"{v:.0f} MB")
            add(operation, shown(ours), shown(theirs), f"{r:.2f}x", f"< {goal}x", r < goal)
    except (ImportError, RuntimeError, OSError) as e:
        print(f"bench: the spreadsheet comparison did not run: {e}", file=sys.stderr)

    headers = ["operation", "Tallyra", "baseline", "ratio", "goal", "holds"]
    rows = [[t["operation"], t["tallyra"], t["baseline"], t["ratio"], t["goal"], "yes" if t["holds"] else "no"]
            for t in table]
    widths = [max(len(h), *(len(r[i]) for r in rows)) for i, h in enumerate(headers)] if rows else map(len, headers)
    print("| " + " | ".join(h.ljust(w) for h, w in zip(headers, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")
    if args.json:
        args.json.write_text(json.dumps(table, indent=2, ensure_ascii=False), encoding="utf-8")


if __name__ == "__main__":
    main()
