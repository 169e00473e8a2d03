"""Amounts as Python holds them: decimal.Decimal as Currency or Decimal, ints beyond 32 bits as
8-byte integers, each through a value bag and a print setting and back with its value. With
TALLYRA_TEST_DATABASE set the print settings live on that PostgreSQL server."""

import decimal
import os
import sqlite3
import subprocess
from decimal import Decimal

import pytest

import tallyra


@pytest.fixture
def bag(home):
    return tallyra.Dispatch("wexo10.ValueBag")


@pytest.fixture
def server_or_file_home(tmp_path, monkeypatch):
    monkeypatch.setenv("TALLYRA_REGISTRY", str(tmp_path / "registry"))
    monkeypatch.setenv("TALLYRA_MESSAGE_LOG", str(tmp_path / "messages.txt"))
    monkeypatch.setenv("TALLYRA_HOME", str(tmp_path / "home"))
    server = os.environ.get("TALLYRA_TEST_DATABASE")
    if not server:
        yield tallyra.init(tmp_path / "home", user="admin", force=True)
        return
    # A schema of the test's own on the suite's server, first in the home's search path.
    schema = "py_" + os.urandom(6).hex()
    subprocess.run(["psql", "-qX", "-v", "ON_ERROR_STOP=1", "-d", server, "-c", f"CREATE SCHEMA {schema}"],
                   check=True)
    try:
        yield tallyra.init(tmp_path / "home", user="admin", force=True,
                           database=f"{server} options='-c search_path={schema}'")
    finally:
        subprocess.run(["psql", "-qX", "-d", server, "-c", f"DROP SCHEMA {schema} CASCADE"], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# (value, the component's type): amounts of each kind at their limits.
AMOUNTS = [
    (Decimal("19.99"), 6),
    (Decimal("922337203685477.5807"), 6),
    (Decimal("-922337203685477.5808"), 6),
    (Decimal("0.0001"), 6),
    (Decimal("1E+5"), 6),
    (Decimal("922337203685477.5808"), 14),                  # one beyond the Currency range
    (Decimal("0.00001"), 14),                               # five decimals
    (Decimal("1.234567890123456789012345678"), 14),         # 28 decimals
    (Decimal("-79228162514264337593543950335"), 14),        # the largest Decimal
    (Decimal("1.500000"), 14),                              # its scale kept
    (2 ** 31, 20),
    (-(2 ** 63), 20),
    (2 ** 63 - 1, 20),
    (2 ** 64 - 1, 21),
]


@pytest.mark.parametrize("value, vartype", AMOUNTS, ids=repr)
def test_amounts_come_back_as_they_went(bag, value, vartype):
    bag.SetField("v", value)
    back = bag.GetField("v")
    assert back == value and type(back) is type(value)
    if isinstance(value, Decimal):
        assert str(back) == str(value) or vartype == 6  # a Currency writes no trailing zeros


@pytest.mark.parametrize("value, vartype", AMOUNTS, ids=repr)
def test_print_settings_keep_amounts_and_their_type(server_or_file_home, value, vartype):
    rpts = tallyra.Dispatch("Tallyra.QVRpts")
    rpts.Add("Budget", "/budget.xls")
    assert rpts.SetPrintBuf("Budget", value)
    back = tallyra.Dispatch("Tallyra.QVRpts").GetPrintBuf("Budget")
    assert back == value and type(back) is type(value)
    if not os.environ.get("TALLYRA_TEST_DATABASE"):
        with sqlite3.connect(os.path.join(server_or_file_home, "RptSysInfo.mdb")) as db:
            (stored,) = db.execute("SELECT FPrintType FROM rtReport WHERE FRptName = 'Budget'").fetchone()
        assert stored == vartype


@pytest.mark.parametrize("value, error", [
    (Decimal("1E-29"), OverflowError),                      # more decimals than a Decimal has
    (Decimal("79228162514264337593543950336"), OverflowError),
    (Decimal("9.9999999999999999999999999999"), OverflowError),  # 29 digits beyond 96 bits
    (Decimal("NaN"), ValueError),
    (Decimal("-Infinity"), ValueError),
], ids=repr)
def test_amounts_that_do_not_fit_are_refused_not_rounded(bag, value, error):
    bag.SetField("v", "before")
    with pytest.raises(error):
        bag.SetField("v", value)
    assert bag.GetField("v") == "before"


def test_members_that_want_a_long_convert_amounts_and_refuse_what_does_not_fit(home):
    cls = tallyra.Dispatch("Tallyra.QVClass")
    assert cls.GetType(Decimal("2.5")) == cls.GetType(2)    # Currency 2.5 rounds half to even
    with pytest.raises(tallyra.AutomationError) as e:
        cls.GetType(2 ** 40)
    assert e.value.number == 6
    with pytest.raises(tallyra.AutomationError) as e:
        cls.GetType(Decimal("1E+20"))
    assert e.value.number == 6


def test_amounts_are_exact_whatever_the_decimal_context(bag):
    with decimal.localcontext() as ctx:
        ctx.prec = 3                                        # the caller's context rounds nothing here
        bag.SetField("v", Decimal("123456789.0123"))
        assert str(bag.GetField("v")) == "123456789.0123"


def test_single_comes_back_as_float(home):
    rpts = tallyra.Dispatch("Tallyra.QVRpts")
    rpts.Add("Budget", "/budget.xls")
    # A Single arrives only from another client; an array of Singles shows the element type.
    bag = tallyra.Dispatch("wexo10.ValueBag")
    bag.SetField("a", tallyra.Array([0.5, 2.5], element_type="Single"))
    a = bag.GetField("a")
    assert a == (0.5, 2.5) and a.element_type == "Single" and type(a[0]) is float
    bag.SetField("c", tallyra.Array([Decimal("1.25"), 3], element_type="Currency"))
    c = bag.GetField("c")
    assert c == (Decimal("1.25"), Decimal(3)) and c.element_type == "Currency"
