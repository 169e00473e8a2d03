"""The type library as the command line shows it, and the example scripts run as a user runs them."""

import csv
import io
import json
import os
import subprocess
import sys
from pathlib import Path

import tallyra

ROOT = Path(__file__).resolve().parents[2]


def cli(build_dir, *args):
    return subprocess.run([str(build_dir / "bin" / "tallyra"), *args], check=True, capture_output=True,
                          text=True, env=os.environ).stdout


def test_typelib_matches_the_command_line(home, build_dir):
    shown = json.loads(cli(build_dir, "typelib", "--json"))
    lib = tallyra.typelib()
    assert (lib.name, lib.libid, lib.version) == (shown["name"], shown["libid"], shown["version"])
    assert [c.progid for c in lib.classes] == [c["progid"] for c in shown["classes"]]
    assert len([c for c in lib.classes if c.creatable]) == 9 and len(lib.classes) == 10
    for ours, theirs in zip(lib.classes, shown["classes"]):
        assert [(m.name, m.dispid, m.kind, m.result) for m in ours.members] == \
               [(m["name"], m["dispid"], m["kind"], m.get("result")) for m in theirs["members"]]
        assert [[(p.name, p.type, p.byref, p.out, p.optional) for p in m.params] for m in ours.members] == \
               [[(p["name"], p["type"], p["byref"], p["out"], p["optional"]) for p in m["params"]]
                for m in theirs["members"]]
    assert {r.name for r in lib.records} == {"T_Target", "T_Detail", "TRptGroup", "TCsCurrency"}
    cs = next(c for c in lib.classes if c.name == "CsRpt")
    outs = {m.name for m in cs.members for p in m.params if p.out}
    assert outs == {"GetExistCsRpt", "GetLocalRptList", "GetLocalCurrencyInfo", "GetDelCsRptSampleList",
                    "CsReportStatusInfo"}
    host = tallyra.typelib(build_dir / "lib" / "libtallyra_host.so")
    assert "wexo10.ValueBag" in [c.progid for c in host.classes]


def run_example(name, *args):
    env = dict(os.environ, PYTHONPATH=str(Path(tallyra.__file__).parents[1]))
    return subprocess.run([sys.executable, str(ROOT / "examples" / name), *args], check=True,
                          capture_output=True, text=True, env=env).stdout


def test_example_lists_and_cleans_up_the_register(home, tmp_path):
    kept = tmp_path / "kept.xls"
    kept.write_bytes(b"x")
    rpts = tallyra.Dispatch("Tallyra.QVRpts")
    rpts.Add("Kept", str(kept), "alice", 536870912)
    rpts.Add("Gone", str(tmp_path / "gone.xls"))
    listing = run_example("list_reports.py")
    assert "2 report(s), 1 with a missing file" in listing
    assert any(line.startswith("Gone") and "(file missing)" in line for line in listing.splitlines())
    assert any(line.startswith("Kept") and "owner=alice" in line and "rights=0x20000000" in line
               for line in listing.splitlines())
    assert "removed Gone" in run_example("list_reports.py", "--remove-missing")
    again = tallyra.Dispatch("Tallyra.QVRpts")
    assert [r.Name for r in again] == ["Kept"]


def test_example_exports_targets_as_csv(home, tmp_path):
    targets = tallyra.Dispatch("Tallyra.QVTarget")
    targets.Add("Sales", 3, "=A1", "=B1")
    targets.Add("成本, \"net\"", 4, "=SUM(A1:A3)", "")
    rows = list(csv.reader(io.StringIO(run_example("export_targets.py"))))
    assert rows == [["name", "group", "recent_form", "previous_form"], ["Sales", "3", "=A1", "=B1"],
                    ["成本, \"net\"", "4", "=SUM(A1:A3)", ""]]
    out = tmp_path / "targets.csv"
    run_example("export_targets.py", str(out))
    assert list(csv.reader(out.open(encoding="utf-8")))[1:] == rows[1:]


def test_the_balance_example_is_written_the_same_every_time(tmp_path):
    for name in ("first.xlsx", "second.xlsx"):
        subprocess.run([sys.executable, str(ROOT / "examples" / "make_balance.py"), str(tmp_path / name)], check=True)
    first = (tmp_path / "first.xlsx").read_bytes()
    assert first == (tmp_path / "second.xlsx").read_bytes()
    assert first == (ROOT / "examples" / "balance.xlsx").read_bytes()


def test_a_template_from_openpyxl_holds_what_the_components_own_workbook_finds(home):
    example = ROOT / "examples" / "balance.xlsx"
    listing = run_example("template_from_openpyxl.py", "Balance", str(example))
    assert "  B7  =SUM(B2:B5)\n" in listing and "  B8  =ADD(B2:B5)  (additive)\n" in listing
    templates = tallyra.Dispatch("Tallyra.QVTemplate")
    own = tallyra.Dispatch("Tallyra.Workbook")
    own.Open(str(example))
    assert templates.Add("Own", own, "", "")
    assert templates.GetSumFormula("Balance") == templates.GetSumFormula("Own")
    assert templates.GetQvsFile("Balance")[0] == example.read_bytes()


def test_a_python_error_reporter_example_hears_csrpt(home):
    env = dict(os.environ, PYTHONPATH=str(Path(tallyra.__file__).parents[1]))
    run = subprocess.run([sys.executable, str(ROOT / "examples" / "report_server_failures.py")], check=True,
                         capture_output=True, text=True, env=env)
    assert "CsRpt reported error 9: Subscript out of range" in run.stderr
