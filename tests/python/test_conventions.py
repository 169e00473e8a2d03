"""What a scripter coming from the usual automation clients for Python expects of an object:
signatures, the default member, containment, lengths, reprs, error codes, constants and lists
counted from 1."""

import inspect

import pytest

import tallyra


def test_every_method_has_a_signature(home):
    lib = tallyra.typelib()
    checked = 0
    for cls in lib.classes:
        if not cls.creatable:
            continue
        obj = tallyra.Dispatch(cls.progid)
        for m in cls.members:
            if m.kind != "method" or m.name.startswith("_"):
                continue
            sig = inspect.signature(getattr(obj, m.name))
            assert [p.name for p in sig.parameters.values()] == [p.name for p in m.params], (cls.name, m.name)
            for declared, shown in zip(m.params, sig.parameters.values()):
                if declared.default is not None:
                    assert shown.default == declared.default, (cls.name, m.name, declared.name)
                elif declared.optional or declared.out:
                    assert shown.default is tallyra.Missing, (cls.name, m.name, declared.name)
            checked += 1
    assert checked > 50
    rpts = tallyra.Dispatch("Tallyra.QVRpts")
    sig = inspect.signature(rpts.Add)
    assert str(sig).startswith("(RptName: str, RptPath: str, Owner: str = ''")
    assert inspect.signature(tallyra.Dispatch("Tallyra.CsRpt").GetLocalRptList).return_annotation is bool


def test_default_member_containment_length_and_truth(home):
    rpts = tallyra.Dispatch("Tallyra.QVRpts")
    assert not rpts and len(rpts) == 0                  # an empty collection is falsy, as in Python
    rpts.Add("Budget", "/data/budget.xls")
    assert rpts and len(rpts) == 1
    assert rpts("Budget").Path == "/data/budget.xls"    # the default member, called
    key = next(iter(inspect.signature(rpts.Item).parameters))
    assert rpts(**{key: "Budget"}).Name == "Budget"     # keyword arguments by the member's names
    assert "Budget" in rpts and "budget" in rpts        # a key test, letter case aside
    assert "Plan" not in rpts
    rpt = rpts("Budget")
    assert rpt in rpts and rpts.Item(1) in rpts         # an object: by identity, as in a list
    other = tallyra.Dispatch("Tallyra.QVRpts")
    assert other.Item(1) not in rpts                    # the same report, another collection's item
    assert bool(rpt)                                    # no Count: any object is true
    with pytest.raises(TypeError, match="has no len"):
        len(rpt)
    with pytest.raises(TypeError, match="not a container"):
        "x" in tallyra.Dispatch("Tallyra.QVTemplate")


def test_reprs_name_the_class_and_the_item(home):
    rpts = tallyra.Dispatch("Tallyra.QVRpts")
    rpts.Add("Budget 报表", "/data/budget.xls")
    assert repr(rpts) == "<tallyra.QVRpts object>"
    assert repr(rpts("Budget 报表")) == "<tallyra.QVRpt 'Budget 报表'>"


def test_automation_errors_carry_their_failure_code(home):
    rpts = tallyra.Dispatch("Tallyra.QVRpts")
    rpts.Add("Budget", "/data/budget.xls")
    with pytest.raises(tallyra.AutomationError) as e:
        rpts.Add("Budget", "/data/again.xls")
    err = e.value
    assert err.hresult == 0x800A0000 + err.number - (1 << 32)
    code, source, description, help_file, help_context, scode = err.excepinfo
    assert (source, description, scode) == (err.source, err.description, err.hresult)
    assert tallyra.AutomationError(-2147352567, "x", "y").hresult == -2147352567


def test_constants_name_every_enumeration_member(home):
    lib = tallyra.typelib()
    for enum in lib.enums:
        space = getattr(tallyra.constants, enum.name)
        for name, value in enum.members.items():
            assert getattr(tallyra.constants, name) == value
            assert getattr(space, name) == value
    assert "rptOpenRpt" in dir(tallyra.constants)
    with pytest.raises(AttributeError, match="no enumeration or member"):
        tallyra.constants.NoSuchConstant


def test_lists_counted_from_one(home):
    companies = tallyra.Dispatch("Tallyra.QVCompany")
    classes = tallyra.Dispatch("Tallyra.QVClass")
    company = companies.Add("North", "N1", "")
    region = classes.Add("Region", 0)
    assert classes.SetCompanyProp(company, [[region, "East"]]) is False    # counted from 0: refused
    rows = tallyra.Array.from_rows([[region, "East"]])
    assert rows.bounds == ((1, 1), (1, 2))
    assert classes.SetCompanyProp(company, rows) is True
    assert classes.GetCompanyProp(company)[0][1] == "East"
    assert tallyra.Array.from_rows([7, 8, 9], base=5).bounds == ((5, 7),)
