#!/usr/bin/python3
"""How members grow with the data: QVRpts creation, QVCompany.GetList and QVSumCond.GetCompanyList
on a home holding 1,000, 100,000 and 1,000,000 rows.

    bench/growth.py BUILD [--rows 1000,100000,1000000] [--repetitions 3]

Each size gets a home of its own, filled with the SQLite C API (Python's sqlite3): reports, a
company tree (every company under one of 100 roots) and a class value per company, half of which a
condition selects. Each member is timed in a fresh process (median of the repetitions), the way a
client meets it. The goal: from one size to the next the time grows at most 1.2 times as fast as
the rows do (linear or better).
"""
import argparse
import os
import pathlib
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile

MEMBERS = [
    ("QVRpts creation", "tallyra.Dispatch('Tallyra.QVRpts')"),
    ("QVCompany.GetList", "tallyra.Dispatch('Tallyra.QVCompany').GetList()"),
    ("QVSumCond.GetCompanyList", "tallyra.Dispatch('Tallyra.QVSumCond').GetCompanyList('Half')"),
]


def fill(build, home, rows, env):
    cli = [str(build / "bin" / "tallyra"), "--home", str(home)]
    subprocess.run(cli + ["init", "--user", "bench"], env=env, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(cli + ["classes", "add", "Region"], env=env, check=True, stdout=subprocess.DEVNULL)
    db = sqlite3.connect(home / "RptSysInfo.mdb")
    with db:
        db.executemany("INSERT INTO rtReport (FRptName, FRptName_folded, FRptPath, FOwner, FPwdID, FSuperPwdID, "
                       "FPermissions) VALUES (?1, lower(?1), ?2, 'bench', 0, 0, 0)",
                       ((f"Report {i}", f"/data/r{i}.xls") for i in range(rows)))
        db.executemany("INSERT INTO rtCompany (FCompanyID, FName, FName_folded, FNumber, FLevel, FMotherID) "
                       "VALUES (?1, ?2, lower(?2), ?3, ?4, ?5)",
                       ((i, f"Company {i}", f"C{i}", 1 if i <= 100 else 2, 0 if i <= 100 else 1 + i % 100)
                        for i in range(1, rows + 1)))
        cls = db.execute("SELECT FClsID FROM rtClass").fetchone()[0]
        db.executemany("INSERT INTO rtClsValue (FClsID, FCompanyID, FContent) VALUES (?1, ?2, ?3)",
                       ((cls, i, "North" if i % 2 else "South") for i in range(1, rows + 1)))
    db.close()
    subprocess.run(cli + ["conditions", "add", "Half", "Region", "=", "North"], env=env, check=True,
                   stdout=subprocess.DEVNULL)


def timed(build, home, expression, env):
    code = ("import sys, time; sys.path.insert(0, sys.argv[1]); import tallyra; "
            f"t = time.perf_counter(); r = {expression}; print(time.perf_counter() - t)")
    out = subprocess.run(["/usr/bin/python3", "-c", code, str(build / "python")], env={**env, "TALLYRA_HOME": str(home)},
                         check=True, capture_output=True, text=True).stdout
    return float(out.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--rows", default="1000,100000,1000000")
    parser.add_argument("--repetitions", type=int, default=3)
    args = parser.parse_args()
    build = args.build.resolve()
    sizes = [int(n) for n in args.rows.split(",")]
    work = pathlib.Path(tempfile.mkdtemp(prefix="tallyra-growth-"))
    env = {**os.environ, "HOME": str(work), "TALLYRA_REGISTRY": str(work / "registry"),
           "TALLYRA_MACHINE_REGISTRY": str(work / "machine")}
    try:
        times = {}
        for rows in sizes:
            home = work / f"home-{rows}"
            fill(build, home, rows, env)
            for name, expression in MEMBERS:
                times[(name, rows)] = statistics.median(
                    timed(build, home, expression, env) for _ in range(args.repetitions))
        print(f"{'member':<28}" + "".join(f"{n:>14,}" for n in sizes) + "   growth (time ratio / row ratio, goal <= 1.2)")
        held = True
        for name, _ in MEMBERS:
            cells = "".join(f"{times[(name, n)] * 1e3:>12.1f}ms" for n in sizes)
            steps = []
            for a, b in zip(sizes, sizes[1:]):
                g = (times[(name, b)] / times[(name, a)]) / (b / a)
                held = held and g <= 1.2
                steps.append(f"{g:.2f}{'' if g <= 1.2 else ' (no)'}")
            print(f"{name:<28}{cells}   {', '.join(steps)}")
        sys.exit(0 if held else 1)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
