"""Python objects handed to the component: wrapped as automation objects, their members reached
late-bound by name (letter case aside), their errors returned as automation errors."""

import subprocess

import pytest

import tallyra


class Book:
    """A workbook as QVTemplate reads one: its file's bytes, its print settings, and its cells'
    formulas over the used range. Member names in other letter cases than the component uses."""

    def __init__(self, cells, fail_at=None):
        self.blob = b"PK\x03\x04 a workbook"
        self.PRINTERSETTING = b"\x01\x02"
        self.cells = cells
        self.fail_at = fail_at
        self.asked = []

    @property
    def rows(self):
        return max(r for r, _ in self.cells)

    def cols(self):
        return max(c for _, c in self.cells)

    def cellFormula(self, row, col):
        self.asked.append((row, col))
        if (row, col) == self.fail_at:
            raise ValueError(f"cell {row},{col} cannot be read")
        return self.cells.get((row, col), "")


def test_a_python_workbook_becomes_a_template(home):
    book = Book({(1, 1): "Total", (2, 1): "=SUM(A1:A9)", (2, 3): "  =B2*2 ", (3, 2): "12"})
    t = tallyra.Dispatch("Tallyra.QVTemplate")
    assert t.Add("Budget", book, "", "") is True
    assert len(book.asked) == 3 * 3                     # every cell of the used range, once
    formulas = t.GetSumFormula("Budget")
    assert [row[:3] for row in formulas] == [(2, 1, "=SUM(A1:A9)"), (2, 3, "=B2*2")]
    assert t.GetQvsFile("Budget")[0] == book.blob        # the bytes stored are the object's


def test_an_error_raised_in_python_reaches_the_component_with_its_text(home, tmp_path):
    t = tallyra.Dispatch("Tallyra.QVTemplate")
    assert t.Add("Broken", Book({(2, 2): "=A1"}, fail_at=(2, 1)), "", "") is False  # the failure value
    assert t.Exist("Broken") == 0                        # nothing half-stored
    log = (tmp_path / "messages.txt").read_text(encoding="utf-8")
    assert "cell 2,1 cannot be read" in log


def test_a_python_error_reporter_hears_the_failures_of_csrpt(home):
    class Reporter:
        def __init__(self):
            self.heard = []

        def report(self, error, details):
            self.heard.append((error.Number, error.Description, details))

    reporter = Reporter()
    tallyra.register_active_object("ErrorReporter", reporter)
    try:
        rpt = tallyra.Dispatch("Tallyra.CsRpt")
        ok, _ = rpt.GetDelCsRptSampleList()               # a list never dimensioned: reported
        assert ok is False
        assert len(reporter.heard) == 1
        number, description, details = reporter.heard[0]
        assert number != 0 and description
    finally:
        tallyra.revoke_active_object("ErrorReporter")


@pytest.fixture
def sample(home, build_dir):
    subprocess.run([str(build_dir / "bin" / "tallyra"), "register", str(build_dir / "lib" / "libtallyra_sample_server.so")],
                   check=True, capture_output=True)
    return tallyra.Dispatch("TallyraTest.Sample")


def test_members_by_reference_and_errors_through_a_caller(sample):
    class Counter:
        def __init__(self):
            self.total = 0

        def Bump(self, n):
            self.total += n
            return tallyra.ByRef("bumped", n * 10)       # the result, then the argument's new value

        def add(self, n):
            return n + 1

        def Refuse(self, n):
            raise tallyra.AutomationError(1234, "Counter", f"no {n}")

        def Crash(self, n):
            raise KeyError(n)

    c = Counter()
    assert sample.Relay(c, "bump", 4) == ("bumped", 40)
    assert c.total == 4
    assert sample.Relay(c, "ADD", 4) == (5, 4)           # a plain result leaves the argument as it was
    with pytest.raises(tallyra.AutomationError) as refused:
        sample.Relay(c, "Refuse", 7)
    assert (refused.value.number, refused.value.source, refused.value.description) == (1234, "Counter", "no 7")
    with pytest.raises(tallyra.AutomationError) as crashed:
        sample.Relay(c, "Crash", 7)
    assert (crashed.value.number, crashed.value.source, crashed.value.description) == (440, "KeyError", "7")
    with pytest.raises(tallyra.AutomationError) as missing:
        sample.Relay(c, "Colour", 1)
    assert missing.value.number == 438


def test_objects_come_back_as_themselves_and_plain_data_is_refused(sample):
    class Plain:
        def echo(self, value):
            return value

    p = Plain()
    result, value = sample.Relay(p, "Echo", p)           # out through the component and back
    assert result is p and value is p
    bag = tallyra.Dispatch("wexo10.ValueBag")             # kept by a host object, and handed back
    bag.SetField("mine", p)
    bag.SetField("several", [1, p])
    assert bag.GetField("mine") is p
    assert bag.GetField("several")[1] is p
    rpts = tallyra.Dispatch("Tallyra.QVRpts")
    for value in ({"a": 1}, {1, 2}, 1j, Plain):
        with pytest.raises(TypeError, match="cannot pass"):
            rpts.Exist(value)


def test_paths_pass_as_their_text(home, tmp_path):
    rpts = tallyra.Dispatch("Tallyra.QVRpts")
    path = tmp_path / "报表" / "budget.xls"
    rpts.Add("Budget", path)
    assert rpts.Item("Budget").Path == str(path)
