"""Script the Tallyra component from Python, the way automation clients do.

    import tallyra
    rpts = tallyra.Dispatch("Tallyra.QVRpts")
    rpts.Add("Budget", "/data/budget.xls")
    print(rpts.Count, rpts.Item("Budget").Path)
    rpts.CurrentRptName = "Budget"
    for rpt in rpts:
        print(rpt.Name)

Members are reached late-bound by name: properties read and assign as attributes, methods take
positional arguments or keyword arguments named after their parameters, and optional ones may be
left out. A method with out parameters gives a tuple: its result, then the values it handed back.
A failed call raises AutomationError with the component's number, source and description.

The component is found through the registry stand-in ($TALLYRA_REGISTRY) and works in the home
$TALLYRA_HOME (set to the command line's default home when unset); init() prepares a home.
"""

import json as _json
import os as _os
import types as _types
from collections import namedtuple as _namedtuple
from pathlib import Path as _Path

from . import _core
from ._core import (Dispatch, Iterator, Method, Object, Record, RecordType, record_type, register_active_object,
                    revoke_active_object)

__all__ = [
    "Dispatch", "Object", "Method", "Iterator", "Record", "RecordType", "record_type", "Array", "Null",
    "Missing", "ErrorValue", "AutomationError", "ByRef", "register_active_object", "revoke_active_object",
    "typelib", "constants", "init", "home", "migrate",
]


class AutomationError(Exception):
    """An automation error: the number, source and description the callee raised."""

    def __init__(self, number, source="", description="", help_file="", help_context=0):
        super().__init__(number, source, description)
        self.number = number
        self.source = source
        self.description = description
        self.help_file = help_file
        self.help_context = help_context

    def __str__(self):
        where = f" ({self.source})" if self.source else ""
        return f"error {self.number}{where}: {self.description}"

    @property
    def hresult(self):
        """The failure code the error crossed the boundary as: 0x800A0000 + number for the run time's
        and a component's numbers, the number itself when it already is a failure code (negative)."""
        if self.number < 0:
            return self.number
        return (0x800A0000 + (self.number & 0xFFFF)) - (1 << 32)

    @property
    def excepinfo(self):
        """(code, source, description, help file, help context, failure code), as exception
        information is laid out for automation clients."""
        return (0, self.source, self.description, self.help_file or None, self.help_context, self.hresult)


class ByRef:
    """What a Python member answers when it changes by-reference arguments: ByRef(result, *values)
    gives the call's result and the new values of the first len(values) arguments, which go back
    into the caller's variables.

        class Reporter:
            def Report(self, error, details):
                return tallyra.ByRef(True, error, ("seen",))
    """

    __slots__ = ("result", "values")

    def __init__(self, result, *values):
        self.result = result
        self.values = values

    def __repr__(self):
        return f"tallyra.ByRef({self.result!r}, *{self.values!r})"


class _NullType:
    """The automation Null: no valid data. Unlike None (Empty), it is a value of its own."""

    _instance = None

    def __new__(cls):
        if cls._instance is None:
            cls._instance = super().__new__(cls)
        return cls._instance

    def __repr__(self):
        return "tallyra.Null"

    def __bool__(self):
        return False

    def __reduce__(self):
        return "Null"


Null = _NullType()


class ErrorValue:
    """An automation error value (a value of the Error type), with its failure code."""

    __slots__ = ("code",)

    def __init__(self, code):
        code = int(code) & 0xFFFFFFFF  # 0x800A0005 and -2146828283 are one code
        object.__setattr__(self, "code", code - (1 << 32) if code & 0x80000000 else code)

    def __setattr__(self, name, value):
        raise AttributeError("an ErrorValue cannot change")

    def __eq__(self, other):
        return isinstance(other, ErrorValue) and other.code == self.code

    def __hash__(self):
        return hash(("ErrorValue", self.code))

    def __reduce__(self):
        # Immutable, so rebuilt from its code; Missing unpickles as the module's own Missing.
        if self.code == Missing.code:
            return "Missing"
        return (ErrorValue, (self.code,))

    def __repr__(self):
        if self.code == Missing.code:
            return "tallyra.Missing"
        return f"tallyra.ErrorValue(0x{self.code & 0xFFFFFFFF:08X})"


# The marker of an omitted argument; keyword arguments usually serve better.
Missing = ErrorValue(-2147352572)  # 0x80020004


class Array(tuple):
    """An automation array: nested tuples in row order (the first index outermost), with its
    element type and the bounds of each dimension.

    Array(rows, bounds=None, element_type="Variant", record_type=None) makes one to pass; bounds
    are (lower, upper) pairs, one per dimension, and default to lower bounds of 0 with the rows'
    shape. An array read back keeps its bounds, so passing it again gives the same array.
    """

    def __new__(cls, rows=(), bounds=None, element_type="Variant", record_type=None):
        if bounds is None:
            bounds = []
            level = rows
            while isinstance(level, (tuple, list)) and not isinstance(level, Array):
                bounds.append((0, len(level) - 1))
                if not level:
                    break
                level = level[0]
        bounds = tuple((int(lo), int(hi)) for lo, hi in bounds)

        def as_rows(level, depth):
            # Every dimension but the last is a tuple of rows; lists become tuples.
            if depth + 1 >= len(bounds) or not isinstance(level, (tuple, list)):
                return tuple(level) if isinstance(level, list) else level
            return tuple(as_rows(row, depth + 1) for row in level)

        self = super().__new__(cls, as_rows(rows, 0) if bounds else rows)
        self.bounds = bounds
        self.element_type = element_type
        self.record_type = record_type
        return self

    @classmethod
    def from_rows(cls, rows, base=1, element_type="Variant", record_type=None):
        """The rows as an array counted from base in every dimension. The component's own lists
        count from 1, and some members expect one so: QVClass.SetCompanyProp wants rows of
        (class id, value) with the second index 1 and 2.

            tallyra.Array.from_rows([[3, "North"], [4, "Retail"]])    # (1 To 2, 1 To 2)
        """
        shaped = cls(rows, element_type=element_type, record_type=record_type)
        bounds = [(base, base + hi - lo) for lo, hi in shaped.bounds]
        return cls(rows, bounds=bounds, element_type=element_type, record_type=record_type)

    @property
    def dims(self):
        """The number of dimensions; 0 for an array never dimensioned."""
        return len(self.bounds)

    def lbound(self, dim=1):
        """The lower bound of a dimension (from 1), as LBound answers it."""
        return self._bound(dim)[0]

    def ubound(self, dim=1):
        """The upper bound of a dimension (from 1), as UBound answers it."""
        return self._bound(dim)[1]

    def _bound(self, dim):
        if not 1 <= dim <= len(self.bounds):
            raise IndexError(f"the array has {len(self.bounds)} dimension(s), not {dim}")
        return self.bounds[dim - 1]

    def __repr__(self):
        dims = ", ".join(f"{lo} To {hi}" for lo, hi in self.bounds)
        element = self.record_type.name if self.record_type is not None else self.element_type
        return f"tallyra.Array({tuple.__repr__(self)}, {element}({dims}))"


_core._install(Array, Null, Missing, ErrorValue, AutomationError, ByRef)

# The type library as data.
TypeLib = _namedtuple("TypeLib", "name libid version file_version unattended lcid help classes enums records")
ClassInfo = _namedtuple("ClassInfo", "name progid clsid creatable interface iid members")
MemberInfo = _namedtuple("MemberInfo", "name dispid kind params result")
ParamInfo = _namedtuple("ParamInfo", "name type byref out optional default")
EnumInfo = _namedtuple("EnumInfo", "name members")
RecordInfo = _namedtuple("RecordInfo", "name fields")
FieldInfo = _namedtuple("FieldInfo", "name type")


def typelib(library=None, progid="Tallyra.QVRpts"):
    """The type library of the component (the library registered for progid), or of a server
    library file: classes with their ProgIDs, members with dispatch ids, kinds and parameters,
    enumerations and records, as `tallyra typelib` shows them."""
    raw = _json.loads(_core._typelib_json(None if library is None else str(library), progid))

    def member(m):
        params = tuple(
            ParamInfo(p["name"], p["type"], p["byref"], p["out"], p["optional"],
                      p["default"]["value"] if "default" in p else None)
            for p in m["params"])
        return MemberInfo(m["name"], m["dispid"], m["kind"], params, m.get("result"))

    classes = tuple(
        ClassInfo(c["name"], c["progid"], c["clsid"], c["creatable"], c["interface"], c["iid"],
                  tuple(member(m) for m in c["members"]))
        for c in raw["classes"])
    enums = tuple(EnumInfo(e["name"], dict(e["members"])) for e in raw["enums"])
    records = tuple(
        RecordInfo(r["name"], tuple(FieldInfo(f["name"], f["type"]) for f in r["fields"]))
        for r in raw["records"])
    return TypeLib(raw["name"], raw["libid"], raw["version"], raw["file_version"], raw["unattended"],
                   raw["lcid"], raw["help"], classes, enums, records)


class _Constants:
    """The enumerations of the component's type library: each member by its name
    (tallyra.constants.rptOpenRpt) and each enumeration as a namespace of its own
    (tallyra.constants.rptRights.rptOpenRpt). Read from the registered component on first use."""

    def __init__(self):
        self._names = None

    def _load(self):
        if self._names is None:
            names = {}
            for e in typelib().enums:
                names[e.name] = _types.SimpleNamespace(**e.members)
                names.update(e.members)
            self._names = names
        return self._names

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        try:
            return self._load()[name]
        except KeyError:
            raise AttributeError(f"the type library has no enumeration or member named {name!r}") from None

    def __dir__(self):
        return sorted(self._load())

    def __repr__(self):
        return "<tallyra.constants>"


constants = _Constants()


def home():
    """The component's home in this process: $TALLYRA_HOME."""
    return _Path(_os.environ["TALLYRA_HOME"])


def init(home=None, *, edition="current", user=None, language="CHS", force=False, database=None):
    """Prepares a home as `tallyra init` does and makes it this process's home: an empty system
    database of the edition ("current" or "compat"), the reference host configured with one
    user holding every right (default: the OS user), and the libraries registered. An existing
    system database is kept unless force is set, in which case it is replaced by an empty one.
    With database (a PostgreSQL connection text, without a password) the system database is kept
    in that server database instead of the home's file. Answers the home's path."""
    path = _Path(home if home is not None else _core._default_home()).absolute()
    _core._prepare_home(str(path), edition, user or "", language, force, database or "")
    _os.environ["TALLYRA_HOME"] = str(path)
    return path


def migrate(to=None, *, from_=None, edition="current", force=False, codepage=None, scramble_key=None,
            skip_unreadable_passwords=False):
    """Copies this process's home's system database to `to` as `tallyra migrate` does: a
    PostgreSQL connection text (without a password) naming an empty database, or a file, in one
    transaction, every table's rows checked; then the home uses the copy, and the database it was
    copied from stays as it was. A database that is there is replaced only with force. Answers the
    copy's location.

    With `from_` instead, imports the Jet system database in that file into the home's system
    database (its file, or the server database it names) as `tallyra migrate --from` does: a
    database that holds rows is replaced only with force; `codepage` is the file's text's and its
    passwords' code page, `scramble_key` the 15 letters its passwords were scrambled with (default:
    the home's own); a password that does not read back stops the import unless
    `skip_unreadable_passwords`. Answers the home's system database's location."""
    if edition not in ("current", "compat"):
        raise ValueError(f"an edition is 'current' or 'compat', not {edition!r}")
    if (to is None) == (from_ is None):
        raise TypeError("migrate takes either to or from_")
    if from_ is not None:
        return _core._import_home(str(home()), edition, _os.fspath(from_), force, skip_unreadable_passwords,
                                  codepage or "", scramble_key or "")
    return _core._migrate_home(str(home()), edition, _os.fspath(to), force)


if not _os.environ.get("TALLYRA_HOME"):
    _os.environ["TALLYRA_HOME"] = _core._default_home()
# Messages and message boxes of the component go to standard error (or $TALLYRA_MESSAGE_LOG) and
# to the home's message log, where `tallyra messages` reads them.
_core._record_messages()
