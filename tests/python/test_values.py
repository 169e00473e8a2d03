"""Values between Python and the component: each kind through a value bag and back, arrays with
their bounds, records, and values that have no automation form."""

import datetime

import pytest

import tallyra


@pytest.fixture
def bag(home):
    return tallyra.Dispatch("wexo10.ValueBag")


ROUND_TRIPS = [
    "plain",
    "",
    "报表 with a 😀 outside the basic plane",
    "lone \ud800 surrogate kept",
    0, -2147483648, 2147483647,
    2.5, -0.0, 1e300,
    True, False,
    None,
    tallyra.Null,
    datetime.datetime(2026, 12, 13, 22, 5, 9),
    datetime.datetime(1899, 12, 29, 6, 0, 0),        # before the run time's day zero
    datetime.datetime(100, 1, 1), datetime.datetime(9999, 12, 31, 23, 59, 59),
    bytes(range(256)) * 3,
    b"",
]


@pytest.mark.parametrize("value", ROUND_TRIPS, ids=repr)
def test_values_come_back_as_they_went(bag, value):
    bag.SetField("v", value)
    back = bag.GetField("v")
    assert back == value and type(back) is type(value)


def test_dates_without_time_and_integer_kinds(bag):
    bag.SetField("d", datetime.date(2026, 5, 31))
    assert bag.GetField("d") == datetime.datetime(2026, 5, 31)
    bag.SetField("d", datetime.datetime(2026, 5, 31, 8, 0, 0, 999999))   # whole seconds are kept
    assert bag.GetField("d") == datetime.datetime(2026, 5, 31, 8, 0, 0)
    bag.SetField("b", bytearray(b"\x00\xff"))
    assert bag.GetField("b") == b"\x00\xff"
    bag.SetField("m", memoryview(b"xyz"))
    assert bag.GetField("m") == b"xyz"


def test_arrays_keep_rows_and_bounds(bag):
    bag.SetField("a", [1, "two", 3.0, None])
    a = bag.GetField("a")
    assert a == (1, "two", 3.0, None) and a.bounds == ((0, 3),) and a.element_type == "Variant"
    bag.SetField("grid", [[1, 2, 3], [4, 5, 6]])               # rows of equal length: two dimensions
    grid = bag.GetField("grid")
    assert grid == ((1, 2, 3), (4, 5, 6)) and grid.dims == 2
    assert (grid.lbound(1), grid.ubound(1), grid.lbound(2), grid.ubound(2)) == (0, 1, 0, 2)
    bag.SetField("ragged", [[1, 2], [3]])                       # ragged: arrays inside an array
    ragged = bag.GetField("ragged")
    assert ragged.dims == 1 and ragged[0] == (1, 2) and ragged[1].bounds == ((0, 0),)
    # An array with its own bounds and type goes and comes back as it is.
    typed = tallyra.Array([["a", "b"], ["c", "d"], ["e", "f"]], bounds=[(1, 3), (-1, 0)], element_type="String")
    bag.SetField("typed", typed)
    back = bag.GetField("typed")
    assert back == typed and back.bounds == ((1, 3), (-1, 0)) and back.element_type == "String"
    bag.SetField("empty", [])
    assert bag.GetField("empty").bounds == ((0, -1),)
    bag.SetField("never", tallyra.Array(bounds=[]))             # never dimensioned
    assert bag.GetField("never").dims == 0
    with pytest.raises(IndexError):
        bag.GetField("never").lbound()


def test_array_rows_must_match_bounds(bag):
    with pytest.raises(TypeError, match="do not match its bounds"):
        bag.SetField("bad", tallyra.Array([1, 2, 3], bounds=[(1, 2)]))
    with pytest.raises(tallyra.AutomationError) as caught:    # an element the type cannot hold
        bag.SetField("bad", tallyra.Array(["x"], element_type="Long"))
    assert caught.value.number == 13
    assert not bag.Exists("bad")


def test_records(bag):
    t_target = tallyra.record_type("T_Target")
    assert [name for name, _ in t_target.fields] == ["lID", "sName", "lGroupID", "sRForm", "sPForm"]
    r = t_target(sName="Sales", lGroupID=3)
    r.sRForm = "=A1"
    r.lid = "7"                                                 # converted to the field's type
    assert (r.lID, r.sName, r.lGroupID, r.sRForm, r.sPForm) == (7, "Sales", 3, "=A1", "")
    bag.SetField("r", r)
    back = bag.GetField("r")
    assert back == r and back._asdict()["sName"] == "Sales" and back._type == t_target
    assert repr(back) == "T_Target(lID=7, sName='Sales', lGroupID=3, sRForm='=A1', sPForm='')"
    with pytest.raises(AttributeError):
        r.sColour = "red"
    with pytest.raises(tallyra.AutomationError) as caught:
        r.lGroupID = "three"
    assert caught.value.number == 13
    # An array of records keeps its record type.
    details = tallyra.Array([t_target(lID=1), t_target(lID=2)], element_type="Record", record_type=t_target)
    bag.SetField("rs", details)
    rs = bag.GetField("rs")
    assert rs.record_type == t_target and [x.lID for x in rs] == [1, 2]


def test_objects_travel_as_themselves(bag):
    inner = tallyra.Dispatch("wexo10.ValueBag")
    inner.SetField("x", 1)
    bag.SetField("o", inner)
    assert bag.GetField("o") == inner and bag.GetField("o").GetField("x") == 1


def test_missing_and_error_values(bag):
    assert bag.GetField("absent", "fallback") == "fallback"
    assert bag.GetField("absent", tallyra.Missing) is None     # the default left out
    bag.SetField("e", tallyra.ErrorValue(0x800A0005))
    assert bag.GetField("e") == tallyra.ErrorValue(0x800A0005)


@pytest.mark.parametrize("value, error", [
    (1j, TypeError),
    ({"a": 1}, TypeError),
    ({1, 2}, TypeError),
    (2 ** 64, OverflowError),                            # beyond the 8-byte integers
    (-(2 ** 63) - 1, OverflowError),
    (datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc), TypeError),
    (datetime.datetime(99, 12, 31), ValueError),          # the automation's dates start at the year 100
    (datetime.date(1, 1, 1), ValueError),
    ([1, {1}], TypeError),
    (tallyra.Array([1], element_type="Colour"), ValueError),
], ids=repr)
def test_values_without_automation_form_are_refused_before_the_call(bag, value, error):
    bag.SetField("v", "before")
    with pytest.raises(error):
        bag.SetField("v", value)
    assert bag.GetField("v") == "before" and bag.Count == 1


def _failure_value(n):
    return tallyra.ErrorValue(0x800A0000 + n) if n else tallyra.Missing


def test_failure_values_pickle_and_cross_processes():
    import multiprocessing
    import pickle
    for value in (tallyra.Missing, tallyra.ErrorValue(0x800A0005), tallyra.Null):
        back = pickle.loads(pickle.dumps(value))
        assert back == value and type(back) is type(value)
    assert pickle.loads(pickle.dumps(tallyra.Missing)) is tallyra.Missing
    # A worker that hands back a failure value: the pool's result reaches the caller.
    with multiprocessing.get_context("spawn").Pool(1) as pool:
        assert pool.map(_failure_value, [0, 5], chunksize=1) == [tallyra.Missing, tallyra.ErrorValue(0x800A0005)]
