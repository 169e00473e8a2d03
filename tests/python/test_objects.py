"""Late binding from Python: properties, methods, keyword and omitted arguments, the default
member, iteration and automation errors, driven through the report register."""

import pydoc
import subprocess

import pytest

import tallyra


def test_register_round_trip(home):
    rpts = tallyra.Dispatch("Tallyra.QVRpts")
    assert rpts.Count == 0
    added = rpts.Add("Budget", "/data/b.xls")
    assert added.Name == "Budget" and added.Path == "/data/b.xls"
    assert rpts.Item("Budget").Path == "/data/b.xls"
    rpts.CurrentRptName = "Budget"
    assert rpts.CurrentRptName == "Budget"
    assert rpts.CurrentRpt.Path == "/data/b.xls"
    # Another object of the class sees what the first one stored.
    again = tallyra.Dispatch("Tallyra.QVRpts")
    assert again.Count == 1 and again.Exist("Budget") is True


def test_keyword_and_omitted_arguments(home):
    rpts = tallyra.Dispatch("Tallyra.QVRpts")
    rpts.Add(RptPath="/a.xls", RptName="A")                   # names in any order
    rpts.Add("B", "/b.xls", permissions=536870912)            # letter case of a name aside
    rpts.Add("C", "/c.xls", "carol", SuperManPwd="s3cret")    # the ones between left out
    assert rpts.GetRptPerm("A") == 0 and not rpts.HasOwner("A")
    assert rpts.GetRptPerm("B") == 536870912
    assert rpts.HasOwner("C") and rpts.GetRptSuperPW("C") == "s3cret" and rpts.GetRptManagerPW("C") == ""
    with pytest.raises(TypeError, match="no parameter named 'Colour'"):
        rpts.Add("D", "/d.xls", Colour="red")
    with pytest.raises(TypeError, match="two values for 'RptName'"):
        rpts.Add("D", "/d.xls", RptName="E")
    assert not rpts.Exist("D") and not rpts.Exist("E")


def test_collection_protocols(home):
    rpts = tallyra.Dispatch("Tallyra.QVRpts")
    for name in ("North", "South", "East"):
        rpts.Add(name, f"/r/{name}.xls")
    assert [r.Name for r in rpts] == ["North", "South", "East"]
    assert len(rpts) == 3 and bool(rpts)
    assert rpts["South"].Path == "/r/South.xls"        # the default member
    assert rpts.Item(1).Name == "North"                  # by position from 1
    rpts.Remove("South")
    assert [r.Name for r in rpts] == ["North", "East"]
    # The enumerator's Next hands its item back through an out parameter.
    enum = rpts._invoke(-4, "get")
    assert enum.Next() == (True, rpts.Item("North"))
    assert enum.Next()[0] is True and enum.Next() == (False, None)


@pytest.mark.parametrize("call, number", [
    (lambda r: r.Add("Budget", "/other.xls"), 1002),       # the name is taken
    (lambda r: r.Item("Nothing here"), 5),                 # no such key in the collection
    (lambda r: r.Add("X"), 450),                           # a required argument missing
    (lambda r: r.Exist("a", "b"), 450),                    # one too many
])
def test_automation_errors(home, call, number):
    rpts = tallyra.Dispatch("Tallyra.QVRpts")
    rpts.Add("Budget", "/data/b.xls")
    with pytest.raises(tallyra.AutomationError) as caught:
        call(rpts)
    e = caught.value
    assert e.number == number
    assert e.description
    assert str(e) == f"error {e.number} ({e.source}): {e.description}" if e.source else f"error {e.number}: {e.description}"
    assert rpts.Count == 1 and rpts.Item("Budget").Path == "/data/b.xls"


def test_duplicate_report_error_text(home):
    rpts = tallyra.Dispatch("Tallyra.QVRpts")
    rpts.Add("Budget", "/data/b.xls")
    with pytest.raises(tallyra.AutomationError) as caught:
        rpts.Add("Budget", "/data/c.xls")
    assert caught.value.number == 1002
    assert caught.value.description == "报表名重复！"
    assert caught.value.source
    assert str(caught.value) == f"error 1002 ({caught.value.source}): 报表名重复！"


def test_members_that_are_not_there(home):
    rpts = tallyra.Dispatch("Tallyra.QVRpts")
    with pytest.raises(AttributeError, match="no member 'Colour'"):
        rpts.Colour
    with pytest.raises(AttributeError, match="no member 'Colour'"):
        rpts.Colour = "red"
    with pytest.raises(AttributeError, match="read-only"):
        rpts.Count = 3
    with pytest.raises(tallyra.AutomationError) as caught:
        rpts._invoke("Colour", "get")
    assert caught.value.number == 438
    # Names that Python itself probes for are not looked up in the object.
    assert not hasattr(rpts, "__length_hint__") and not hasattr(rpts, "_repr_html_")


def test_names_ignore_letter_case(home):
    rpts = tallyra.Dispatch("Tallyra.QVRpts")
    rpts.add("Budget", "/b.xls")
    rpts.currentrptname = "Budget"
    assert rpts.COUNT == 1 and rpts.CurrentRptName == "Budget"


def test_objects_compare_by_identity_and_nothing_is_none(home, props):
    rpts = tallyra.Dispatch("Tallyra.QVRpts")
    rpts.Add("Budget", "/b.xls")
    rpts.Add("Plan", "/p.xls")
    assert rpts.Item("Budget") == rpts.Item("Budget")    # the same object each time
    assert rpts.Item("Budget") != rpts.Item("Plan")
    assert len({rpts.Item("Budget"), rpts.Item("Budget"), rpts.Item("Plan")}) == 2
    assert tallyra.Dispatch(rpts) is rpts
    # An object parameter given None receives Nothing (not Empty, which would not convert: 13).
    with pytest.raises(tallyra.AutomationError) as caught:
        tallyra.Dispatch("NuvCSReport.RptGroupUpdate").Save(props, None)
    assert caught.value.number == 91
    with pytest.raises(tallyra.AutomationError) as caught:
        tallyra.Object().Count
    assert caught.value.number == 91


def test_unregistered_progid(home):
    with pytest.raises(tallyra.AutomationError) as caught:
        tallyra.Dispatch("Tallyra.NoSuchClass")
    assert caught.value.number == 429


def test_help_and_completion_list_members_with_parameters(home):
    rpts = tallyra.Dispatch("Tallyra.QVRpts")
    assert type(rpts).__name__ == "QVRpts" and isinstance(rpts, tallyra.Object)
    names = dir(rpts)
    for member in ("Add", "Count", "CurrentRptName", "GetPrintBuf", "Remove"):
        assert member in names
    text = pydoc.render_doc(rpts, renderer=pydoc.plaintext)
    assert "Add(RptName: str, RptPath: str, Owner: str = '', Permissions: int = 0" in text
    assert "dispatch id 0x60030004" in text
    assert "SetPrintBuf(mRptName: str, bPrintBuf: Any) -> bool" in text
    assert "Add(RptName: str" in rpts.Add.__doc__
    cs = tallyra.Dispatch("Tallyra.CsRpt")
    assert "GetLocalRptList(udtRptList: Array = <omitted>) -> (bool, udtRptList)" in cs.GetLocalRptList.__doc__


def test_objects_without_type_information(home, build_dir):
    subprocess.run([str(build_dir / "bin" / "tallyra"), "register", str(build_dir / "lib" / "libtallyra_sample_server.so")],
                   check=True, capture_output=True)
    obj = tallyra.Dispatch("TallyraTest.Untyped")
    assert type(obj) is tallyra.Object
    assert obj.Name == "untyped"                            # a name is read on access
    obj.Name = "renamed"
    assert obj.name == "renamed"
    assert obj.Add(2, 3) == 5                               # a member that wants arguments is called
    with pytest.raises(TypeError, match="no keyword arguments"):
        obj.Add(a=2, b=3)
    with pytest.raises(AttributeError):
        obj.Colour
    assert obj._invoke("Add", "method", 4, 5) == 9
