"""The component's classes driven from Python end to end: targets, users and their rights, byte
arrays, and the consolidation server's lists handed back through out parameters."""

import datetime
import json
import sys

import pytest

import tallyra


def test_targets(home):
    targets = tallyra.Dispatch("Tallyra.QVTarget")
    assert targets.GetList() is None                       # no rows: Empty, not an empty array
    assert targets.Add("Sales", 3, "=A1", "=B1") is True
    assert targets.Add(sTarget="Costs", lGroupID=4, sRForm="=C1", sPForm="")
    info = targets.GetInfo("Sales")
    assert info._type == tallyra.record_type("T_Target")
    assert (info.sName, info.lGroupID, info.sRForm, info.sPForm) == ("Sales", 3, "=A1", "=B1")
    rows = targets.GetList()
    assert rows.bounds == ((1, 2), (1, 5))                  # rows and columns from 1
    assert [row[1] for row in rows] == ["Sales", "Costs"]
    assert sorted(targets.GetNameList()) == ["Costs", "Sales"]
    assert targets.ReName("Sales", "Revenue", 3, "=A2", "=B2")
    assert targets.GetInfo("Revenue").sRForm == "=A2"
    assert targets.Delete("Costs") and [row[1] for row in targets.GetList()] == ["Revenue"]


def test_users_and_rights_follow_the_host(home):
    users = tallyra.Dispatch("Tallyra.QVUsers")
    assert users.CurrentUser == "admin" and [u.Name for u in users] == ["admin"]
    me = users.Item("admin")
    assert me.CanOpenRpt() and me.CanChangeRC() and me.IsManager()
    # The host grants fewer rights: a new session sees them.
    config = json.loads((home / "host.json").read_text())
    config["users"]["admin"]["rights"] = ["OpenReport", "ChangeCell"]
    (home / "host.json").write_text(json.dumps(config))
    me = tallyra.Dispatch("Tallyra.QVUsers").Item("admin")
    assert (me.CanOpenRpt(), me.CanChangeCell(), me.CanChangeRC(), me.IsManager()) == (True, True, False, False)
    rights = {e.name: e.members for e in tallyra.typelib().enums}["rptRights"]
    assert me.Permissions & rights["rptOpenRpt"] and me.Permissions & rights["rptChangeCell"]
    assert not me.Permissions & rights["rptChangeRC"]


def test_report_rights_and_byte_arrays(home):
    rpts = tallyra.Dispatch("Tallyra.QVRpts")
    rpts.Add("Budget", "/b.xls", "alice", 536870912 | 1)
    print_setup = bytes(range(256)) * 40 + b"\x00"           # NULs and every byte value
    assert rpts.SetPrintBuf("Budget", print_setup) is True
    back = rpts.GetPrintBuf("Budget")
    assert type(back) is bytes and back == print_setup
    assert rpts.SetPrintBuf("Budget", b"") and rpts.GetPrintBuf("Budget") == b""
    # Print settings come back with the type they went in with, and an unstorable date is refused
    # before the call, leaving the stored value as it was.
    for value in (True, 2.5, datetime.datetime(2024, 2, 29, 12, 0), "A4", None):
        assert rpts.SetPrintBuf("Budget", value) is True
        back = rpts.GetPrintBuf("Budget")
        assert back == value and type(back) is type(value)
    with pytest.raises(ValueError):
        rpts.SetPrintBuf("Budget", datetime.date(50, 1, 1))
    assert rpts.GetPrintBuf("Budget") is None
    assert rpts.GetRptPerm("Budget") == 536870912 | 1
    rpts.SetRptPerm("Budget", 16)
    assert rpts.GetRptPerm("Budget") == 16 and rpts.HasOwner("Budget")


def save(progid, props, **fields):
    bag = tallyra.Dispatch("wexo10.ValueBag")
    for name, value in fields.items():
        bag.SetField(name, value)
    return tallyra.Dispatch(progid).Save(props, bag)


def test_out_parameters_hand_back_the_server_lists(home, props):
    cs = tallyra.Dispatch("Tallyra.CsRpt")
    ok, groups = cs.GetLocalRptList()                        # nothing there: failure, array untouched
    assert ok is False and groups.dims == 0
    save("NuvCSSystem.CurrencyUpdate", props, FNumber="RMB", FName="Renminbi")
    save("NuvCSSystem.CurrencyUpdate", props, FNumber="*", FName="Every currency")
    ok, currencies = cs.GetLocalCurrencyInfo()
    assert ok and [(c.sCurrencyNum, c.sCurrencyName) for c in currencies] == [("RMB", "Renminbi")]
    assert currencies.record_type == tallyra.record_type("TCsCurrency")
    for number, cycle in (("M01", 1), ("Y01", 12)):
        save("NuvCSReport.RptGroupUpdate", props, FRptGroupNum=number, FRptGroupName=number, FCycleID=cycle,
             FBaseRptStyle=0, FIsModule=False)
    ok, groups = cs.GetLocalRptList()
    assert ok and groups.bounds == ((0, 1),)
    assert [(g.sRptGroupNum, g.lngCycleID) for g in groups] == [("M01", 1), ("Y01", 12)]
    assert isinstance(groups[0].dateUptDate, datetime.datetime)
    # Passed in, an out parameter is the member's to extend: the deleted group is appended.
    assert cs.DelCsSample(groups[1].lngRptGroupID, True)
    ok, both = cs.GetDelCsRptSampleList(groups)
    assert ok and both.bounds == ((0, 2),) and both[2].sRptGroupNum == "Y01" and both[:2] == groups
    # Left out, it starts never dimensioned, which this member reports as a failure.
    assert cs.GetDelCsRptSampleList() == (False, tallyra.Array(bounds=[]))


def test_compatibility_edition(tmp_path, monkeypatch):
    monkeypatch.setenv("TALLYRA_REGISTRY", str(tmp_path / "registry"))
    monkeypatch.setenv("TALLYRA_HOME", str(tmp_path / "old"))
    monkeypatch.setenv("TALLYRA_MESSAGE_LOG", str(tmp_path / "messages.txt"))
    home = tallyra.init(tmp_path / "old", edition="compat", user="admin")
    assert (home / "SysInfo.dat").exists()
    assert tallyra.typelib().version == "2.0"
    rpts = tallyra.Dispatch("Tallyra.QVRpts")
    rpts.Add("Budget", "/b.xls")
    with pytest.raises(tallyra.AutomationError) as caught:
        rpts.Add("Budget", "/c.xls")
    assert caught.value.number == 1002 and caught.value.description == "报表名重复！"
    cs = tallyra.Dispatch("Tallyra.CsRpt")
    assert "lRptType" not in cs.GetCsSampleQvs.__doc__


def test_a_transaction_on_one_thread_does_not_stall_another(home):
    import threading
    import time
    a = tallyra.Dispatch("Tallyra.QVRpts")
    a.BeginModify()
    a.Add("First", "/1.xls")
    outcome = {}

    def other():
        b = tallyra.Dispatch("Tallyra.QVRpts")
        try:
            outcome["added"] = b.Add("Second", "/2.xls")  # waits for the first thread's transaction
        except tallyra.AutomationError as e:
            outcome["error"] = e

    t = threading.Thread(target=other)
    t.start()
    time.sleep(0.3)
    a.EndModify()  # the waiting call does not keep this thread from running
    t.join(20)
    assert not t.is_alive() and "error" not in outcome, outcome
    assert tallyra.Dispatch("Tallyra.QVRpts").Count == 2


DAEMON_AT_EXIT = """
import sys, threading, time
sys.path.insert(0, sys.argv[1])
import tallyra
def work():
    while True:
        rpts = tallyra.Dispatch("Tallyra.QVRpts")
        rpts.Add("x", "/x.xls")
        rpts.Remove("x")
        rpts.Count
threading.Thread(target=work, daemon=True).start()
time.sleep(float(sys.argv[2]))
"""


@pytest.mark.parametrize("seconds", ["0.05", "0.2", "0.5"])
def test_the_interpreter_exits_cleanly_while_a_daemon_thread_calls_the_component(home, build_dir, seconds):
    import subprocess
    run = subprocess.run([sys.executable, "-c", DAEMON_AT_EXIT, str(build_dir / "python"), seconds],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0 and "FATAL" not in run.stderr, run.stderr


def test_migrate_moves_the_home_to_a_copy(home, tmp_path):
    rpts = tallyra.Dispatch("Tallyra.QVRpts")
    rpts.Add("Budget", "/b.xls")
    copy = tmp_path / "copy.mdb"
    assert tallyra.migrate(copy) == str(copy)
    assert (home / "system-database.conf").read_text().strip() == str(copy)
    tallyra.Dispatch("Tallyra.QVRpts").Add("Actuals", "/a.xls")  # into the copy
    with pytest.raises(tallyra.AutomationError) as caught:
        tallyra.migrate(home / "RptSysInfo.mdb")
    assert caught.value.number == 58
    tallyra.migrate(home / "RptSysInfo.mdb", force=True)
    assert not (home / "system-database.conf").exists()
    assert tallyra.Dispatch("Tallyra.QVRpts").Exist("Actuals")


def test_migrate_from_imports_a_jet_system_database(home, tmp_path, build_dir):
    import subprocess
    jet = tmp_path / "RptSysInfo.mdb"
    subprocess.run([str(build_dir / "bin" / "make_jet_fixture"), str(jet), "--unreadable"], check=True)
    # An import replaces the database under the process's objects only when none holds it: those
    # of earlier tests that only a collection frees go first.
    import gc
    gc.collect()
    with pytest.raises(tallyra.AutomationError) as caught:
        tallyra.migrate(from_=jet)
    assert caught.value.number == 1005 and "rtReport 'Lost'" in caught.value.description
    assert tallyra.migrate(from_=jet, skip_unreadable_passwords=True) == str(home / "RptSysInfo.mdb")
    rpts = tallyra.Dispatch("Tallyra.QVRpts")
    assert rpts.GetRptManagerPW("月报") == "secret1"
    del rpts
    with pytest.raises(tallyra.AutomationError) as caught:
        tallyra.migrate(from_=jet, skip_unreadable_passwords=True)
    assert caught.value.number == 58
    with pytest.raises(TypeError):
        tallyra.migrate(tmp_path / "x.mdb", from_=jet)


# A call on the main thread whose workbook object (the script's own) takes its time; meanwhile
# another thread releases an object of the main thread's session, or makes one. Neither may wait
# for the session while it holds the interpreter lock the call back needs.
SLOW_CALL_BACK = """
import sys, threading, time
sys.path.insert(0, sys.argv[1])
import tallyra
entered = threading.Event()
class SlowBook:
    Blob = b"PK"
    PrinterSetting = b""
    Rows = 2
    Cols = 2
    def CellFormula(self, row, col):
        entered.set()
        time.sleep(0.2)
        return "=A1" if (row, col) == (2, 2) else ""
held = {"rpts": tallyra.Dispatch("Tallyra.QVRpts")}
def other():
    entered.wait()
    if sys.argv[2] == "release":
        held.clear()
    else:
        tallyra.Dispatch("Tallyra.QVRpts").Count
t = threading.Thread(target=other)
t.start()
assert tallyra.Dispatch("Tallyra.QVTemplate").Add("Slow", SlowBook(), "", "") is True
t.join()
print("done")
"""


@pytest.mark.parametrize("path", ["release", "make"])
def test_an_object_released_or_made_during_a_slow_call_back_does_not_deadlock(home, build_dir, path):
    import subprocess
    run = subprocess.run([sys.executable, "-c", SLOW_CALL_BACK, str(build_dir / "python"), path],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0 and run.stdout.strip() == "done", run.stderr
