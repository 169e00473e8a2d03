"""The type stubs written from the type libraries: a type checker (Debian's mypy) accepts calls as
the type library declares them and names the ones it does not."""

import os
import subprocess
import sys
from pathlib import Path

import tallyra

STUBS = Path(tallyra.__file__).with_name("__init__.pyi")


def mypy(tmp_path, source):
    script = tmp_path / "script.py"
    script.write_text(source, encoding="utf-8")
    # This build's stubs alone: no path file of the user's names another build's.
    env = dict(os.environ, MYPYPATH=str(STUBS.parents[1]), PYTHONNOUSERSITE="1")
    run = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", str(tmp_path / "cache"),
                          "--python-executable", sys.executable, str(script)],
                         capture_output=True, text=True, env=env)
    return run.returncode, run.stdout


def test_the_stubs_describe_every_creatable_class(home):
    text = STUBS.read_text(encoding="utf-8")
    for c in tallyra.typelib().classes:
        if c.creatable:
            assert f'def Dispatch(progid: Literal["{c.progid}"]) -> {c.interface.lstrip("_")}: ...' in text, c.progid


def test_a_type_checker_checks_calls_against_the_type_library(tmp_path):
    code, out = mypy(tmp_path, '''\
import pathlib
import tallyra

rpts = tallyra.Dispatch("Tallyra.QVRpts")
rpt = rpts.Add("Budget", pathlib.Path("/data/b.xls"), Permissions=536870912)
name: str = rpt.Name
count: int = rpts.Count
rpts.CurrentRptName = "Budget"
ok, groups = tallyra.Dispatch("Tallyra.CsRpt").GetLocalRptList()
flag: bool = ok
anything = tallyra.Dispatch("Some.Other").Whatever(1, 2)
''')
    assert code == 0, out

    code, out = mypy(tmp_path, '''\
import tallyra

rpts = tallyra.Dispatch("Tallyra.QVRpts")
rpts.Add(1, "/data/b.xls")
rpts.Cont
rpts.Exist()
text: str = rpts.Count
''')
    assert code == 1
    errors = [line for line in out.splitlines() if ": error:" in line]
    assert [int(line.split(":")[1]) for line in errors] == [4, 5, 6, 7], out
