#!/usr/bin/python3
"""Many workstations on one system database: throughput, latency and round trips per member.

    bench/load.py --build BUILD --database CONN [--pgpass FILE] [--clients 1,8,32,64]
                  [--seconds S] [--json FILE]
    bench/load.py --build BUILD --file [--clients ...]      one shared file on this machine

N workstation processes, each with a home of its own naming the server database (or all on one
home's file), run the mix below for a fixed time, all starting together. Beside them, the same
number of processes send the same work as plain SQL (psycopg2 over libpq, or Python's sqlite3 over
the SQLite C API): the baseline. Reported per member: the 50th, 95th and 99th percentile of its
time, and the round trips it made (the run time's count of exchanges with the server; for the
baseline, one per statement it sends, which is the least the work needs); and per N the throughput
of both. Run it inside the branch's namespace (bench/link.sh) to put a delayed link between the
workstations and the server.
"""
import argparse
import json
import multiprocessing
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# The mix, in proportions of the operations each workstation runs: (name, weight).
MIX = [
    ("QVRpts creation, a password read", 30),
    ("register, rename and remove a report", 15),
    ("a company added inside an edit transaction, then removed", 15),
    ("a summary condition's companies", 15),
    ("templates, their formulas and the filed reports", 15),
    ("QVCompany.GetList", 10),
]
REPORTS, COMPANIES, FILED = 200, 100, 20  # the data each run starts from


def seed(build, home, env):
    """The data every workstation works on, made through the component from one process."""
    script = f"""
import sys
sys.path.insert(0, {str(build / "python")!r})
import tallyra
tallyra.init(home={str(home)!r}, user="bench")
rpts = tallyra.Dispatch("Tallyra.QVRpts")
rpts.BeginModify()
for i in range({REPORTS}):
    rpts.Add(f"Report {{i:04d}}", f"/data/r{{i}}.xls", "bench", 0, f"m{{i}}")
rpts.EndModify()
companies = tallyra.Dispatch("Tallyra.QVCompany")
companies.BeginModify()
companies.Add("Group", "G", "")
for i in range({COMPANIES}):
    companies.Add(f"Company {{i:03d}}", f"C{{i:03d}}", "Group")
companies.EndModify()
"""
    subprocess.run(["/usr/bin/python3", "-c", script], env={**env, "TALLYRA_HOME": str(home)}, check=True)
    cli = [str(build / "bin" / "tallyra"), "--home", str(home)]

    def run(*args):
        subprocess.run(cli + list(args), env=env, check=True, stdout=subprocess.DEVNULL)

    run("classes", "add", "Region")
    for i in range(0, COMPANIES, 2):
        run("classes", "set", f"Company {i:03d}", "Region", "North")
    run("conditions", "add", "Northern", "Region", "=", "North")
    examples = pathlib.Path(__file__).resolve().parents[1] / "examples"
    run("templates", "add", "Balance", str(examples / "balance.xlsx"))
    args = ["filed", "add", "Balance", str(examples / "balance.xlsx"), "--year", "2026", "--period", "12"]
    for i in range(FILED):
        args += ["--company", f"Company {i:03d}"]
    run(*args)


# ---- the component's workstation ---------------------------------------------------------------

def tallyra_ops(tallyra, me):
    counter = iter(range(10**9))

    def reports_open():
        rpts = tallyra.Dispatch("Tallyra.QVRpts")
        rpts.GetRptManagerPW(f"Report {random.randrange(REPORTS):04d}")

    def register():
        n = next(counter)
        rpts = tallyra.Dispatch("Tallyra.QVRpts")
        rpts.Add(f"W{me}-{n}", "/data/w.xls")
        rpts.ReName(f"W{me}-{n}", f"W{me}-{n} renamed")
        rpts.Remove(f"W{me}-{n} renamed")

    def company_edit():
        n = next(counter)
        companies = tallyra.Dispatch("Tallyra.QVCompany")
        companies.BeginModify()
        new = companies.Add(f"W{me}-{n}", f"W{me}-{n}", "Group")
        companies.EndModify()
        companies.Delete(str(new))

    def condition():
        tallyra.Dispatch("Tallyra.QVSumCond").GetCompanyList("Northern")

    def templates():
        t = tallyra.Dispatch("Tallyra.QVTemplate")
        t.GetList()
        t.GetSumFormula("Balance")
        t.GetExist("Balance", 2026, 12)

    def company_list():
        tallyra.Dispatch("Tallyra.QVCompany").GetList()

    return [reports_open, register, company_edit, condition, templates, company_list]


# ---- the baseline: the same work as plain SQL --------------------------------------------------

class Baseline:
    """The statements a client written against the tables would send, one round trip each."""

    def __init__(self, connect, placeholder, me):
        self.db, self.p, self.me, self.n, self.trips = connect(), placeholder, me, 0, 0

    def sql(self, text, args=(), fetch=True):
        cur = self.db.cursor()
        cur.execute(text.replace("?", self.p), args)
        self.trips += 1
        return cur.fetchall() if fetch and cur.description else None

    def ops(self):
        q = self.sql

        def reports_open():
            q("SELECT FRptName, FRptPath, FOwner, FPermissions, FPwdID, FSuperPwdID FROM rtReport ORDER BY FRptName_folded")
            q("SELECT FPwdID, FPassWord FROM rtPWD")

        def register():
            self.n += 1
            name = f"B{self.me}-{self.n}"
            # The server's triggers (and the file's) give a row another program writes its folded name
            # and number.
            q("INSERT INTO rtReport (FRptName, FRptPath) VALUES (?, ?)", (name, "/data/w.xls"), False)
            q("UPDATE rtReport SET FRptName = ? WHERE FRptName = ?", (name + " renamed", name), False)
            q("DELETE FROM rtReport WHERE FRptName = ?", (name + " renamed",), False)

        def company_edit():
            self.n += 1
            name = f"B{self.me}-{self.n}"
            q("BEGIN", fetch=False)
            q("INSERT INTO rtCompany (FName, FNumber, FLevel, FMotherID) VALUES (?, ?, 2, 1)", (name, name), False)
            q("COMMIT", fetch=False)
            q("DELETE FROM rtCompany WHERE FName = ?", (name,), False)

        def condition():
            q("SELECT c.FCompanyID, c.FName FROM rtCompany c JOIN rtClsValue v ON v.FCompanyID = c.FCompanyID "
              "JOIN rtClass k ON k.FClsID = v.FClsID WHERE k.FName_folded = 'region' AND v.FContent = 'North' "
              "ORDER BY c.FCompanyID")

        def templates():
            q("SELECT FGroupID, FGroupName FROM rtRptGroup ORDER BY FGroupName_folded")
            q("SELECT f.FRow, f.FCol, f.FFormula FROM rtSumFormula f JOIN rtRptGroup g ON g.FGroupID = f.FGroupID "
              "WHERE g.FGroupName_folded = 'balance'")
            q("SELECT d.FCompanyID, d.FPage FROM rtRptDetail d JOIN rtRptGroup g ON g.FGroupID = d.FRptGroupID "
              "WHERE g.FGroupName_folded = 'balance' AND d.FYear = 2026 AND d.FPeriod = 12")

        def company_list():
            q("SELECT FCompanyID, FName, FNumber, FLevel, FMotherID FROM rtCompany ORDER BY FLevel, FName_folded")

        return [reports_open, register, company_edit, condition, templates, company_list]


# ---- one workstation's run ---------------------------------------------------------------------

def workstation(kind, me, env, target, seconds, barrier, out):
    os.environ.update(env)
    random.seed(me)
    if kind == "tallyra":
        sys.path.insert(0, env["TALLYRA_PYTHON"])
        import tallyra
        from tallyra import _core
        ops, trips = tallyra_ops(tallyra, me), _core._server_round_trips
        tallyra.Dispatch("Tallyra.QVRpts")  # connected and the schema learnt before the clock runs
    elif kind == "libpq":
        import psycopg2
        base = Baseline(lambda: psycopg2.connect(target), "%s", me)
        base.db.autocommit = True
        ops, trips = base.ops(), lambda: base.trips
    else:
        import sqlite3
        base = Baseline(lambda: sqlite3.connect(target, timeout=15, isolation_level=None), "?", me)
        ops, trips = base.ops(), lambda: base.trips
    weights = [w for _, w in MIX]
    times = [[] for _ in MIX]
    rts = [[] for _ in MIX]
    barrier.wait()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        k = random.choices(range(len(MIX)), weights)[0]
        t0, r0 = time.perf_counter(), trips()
        ops[k]()
        times[k].append(time.perf_counter() - t0)
        rts[k].append(trips() - r0)
    out.put((times, rts))


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def run_n(kind, n, envs, target, seconds):
    ctx = multiprocessing.get_context("spawn")
    barrier, out = ctx.Barrier(n), ctx.Queue()
    procs = [ctx.Process(target=workstation, args=(kind, i, envs[i % len(envs)], target, seconds, barrier, out))
             for i in range(n)]
    for p in procs:
        p.start()
    results = []
    while len(results) < n:
        try:
            results.append(out.get(timeout=1))
        except Exception:
            failed = [p for p in procs if p.exitcode not in (None, 0)]
            if failed:
                for p in procs:
                    p.kill()
                raise RuntimeError(f"a {kind} workstation failed (exit {failed[0].exitcode})")
    for p in procs:
        p.join()
    times = [sum((r[0][k] for r in results), []) for k in range(len(MIX))]
    rts = [sum((r[1][k] for r in results), []) for k in range(len(MIX))]
    total = sum(len(t) for t in times)
    return {
        "throughput": total / seconds,
        "members": [{"member": MIX[k][0], "count": len(times[k]),
                     "p50_ms": percentile(times[k], 50) * 1e3, "p95_ms": percentile(times[k], 95) * 1e3,
                     "p99_ms": percentile(times[k], 99) * 1e3,
                     "round_trips": statistics.median(rts[k]) if rts[k] else float("nan")}
                    for k in range(len(MIX))],
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=pathlib.Path, required=True)
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--database", help="the server database's connection text (no password)")
    where.add_argument("--file", action="store_true", help="one shared file on this machine instead")
    parser.add_argument("--pgpass", help="the password file for the server")
    parser.add_argument("--seed-database", help="the same database by a nearer way (its socket), for making "
                        "the data the workstations work on")
    parser.add_argument("--clients", default="1,8,32,64")
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--label", default="")
    parser.add_argument("--json", type=pathlib.Path)
    args = parser.parse_args()
    build = args.build.resolve()
    work = pathlib.Path(tempfile.mkdtemp(prefix="tallyra-load-"))
    try:
        base_env = {"TALLYRA_REGISTRY": str(work / "registry"), "TALLYRA_MACHINE_REGISTRY": str(work / "machine"),
                    "TALLYRA_PYTHON": str(build / "python"), "HOME": str(work)}
        if args.pgpass:
            base_env["PGPASSFILE"] = args.pgpass
        env = {**os.environ, **base_env}
        cli = str(build / "bin" / "tallyra")
        seed_home = work / "seed"
        if args.file:
            subprocess.run([cli, "--home", str(seed_home), "init", "--user", "bench"], env=env, check=True,
                           stdout=subprocess.DEVNULL)
            target = str(seed_home / "RptSysInfo.mdb")
        else:
            subprocess.run([cli, "--home", str(seed_home), "init", "--force", "--user", "bench", "--database",
                            args.seed_database or args.database], env=env, check=True, stdout=subprocess.DEVNULL)
            target = args.database
        seed(build, seed_home, env)
        clients = [int(c) for c in args.clients.split(",")]
        # A home per workstation on the server (they share the file's home otherwise); a few are
        # enough to stand for all, as a home is only its setting and the host's configuration.
        envs = []
        for i in range(8 if not args.file else 1):
            home = seed_home if args.file else work / f"ws{i}"
            if not args.file:
                subprocess.run([cli, "--home", str(home), "init", "--keep", "--user", "bench", "--database",
                                args.database], env=env, check=True, stdout=subprocess.DEVNULL)
            envs.append({**base_env, "TALLYRA_HOME": str(home)})
        kinds = ("tallyra", "sqlite" if args.file else "libpq")
        results = []
        for n in clients:
            row = {"clients": n}
            for kind in kinds:
                row[kind if kind == "tallyra" else "baseline"] = run_n(kind, n, envs, target, args.seconds)
            results.append(row)
            print_row(row, args.label)
        if args.json:
            args.json.write_text(json.dumps({"label": args.label, "mix": MIX, "results": results}, indent=2))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def print_row(row, label):
    ours, base = row["tallyra"], row["baseline"]
    ratio = base["throughput"] / ours["throughput"] if ours["throughput"] else float("inf")
    print(f"\n== {label} {row['clients']} workstations: {ours['throughput']:.1f} ops/s, baseline "
          f"{base['throughput']:.1f} ops/s ({ratio:.2f}x; goal <= 1.3x: {'yes' if ratio <= 1.3 else 'no'})")
    print(f"{'member':<58} {'p50 ms':>8} {'p95 ms':>8} {'p99 ms':>8} {'p99/p50':>8} {'trips':>6} {'least':>6}")
    for m, b in zip(ours["members"], base["members"]):
        spread = m["p99_ms"] / m["p50_ms"] if m["p50_ms"] else float("nan")
        print(f"{m['member']:<58} {m['p50_ms']:8.2f} {m['p95_ms']:8.2f} {m['p99_ms']:8.2f} {spread:8.2f} "
              f"{m['round_trips']:6.0f} {b['round_trips']:6.0f}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
