"""Writes the package's type stubs (__init__.pyi) from the type libraries of server libraries, so that
an editor completes every member and a type checker checks calls:

    /usr/bin/python3 -m tallyra._stubs -o build/python/tallyra/__init__.pyi build/lib/libtallyra.so ...

Each interface becomes a class (of its members alone, so that a misspelt one is an error) named as the module names it at run time (its name without leading
underscores); properties become properties (assignable where the interface says so), methods and
properties that take arguments become methods. Dispatch is overloaded on each creatable class's
ProgID, so that tallyra.Dispatch("Tallyra.QVRpts") is a QVRpts to the checker.
"""

import argparse
import keyword
import sys

import tallyra

# What the rest of the package offers, as the checker should see it.
_STATIC = '''\
import datetime
import decimal
import os
import types
from typing import Any, Iterator as _Iterator, Literal, overload

class AutomationError(Exception):
    number: int
    source: str
    description: str
    help_file: str
    help_context: int
    def __init__(self, number: int, source: str = ..., description: str = ..., help_file: str = ...,
                 help_context: int = ...) -> None: ...
    @property
    def hresult(self) -> int: ...
    @property
    def excepinfo(self) -> tuple[int, str, str, str | None, int, int]: ...

class ErrorValue:
    code: int
    def __init__(self, code: int) -> None: ...

Null: Any
Missing: ErrorValue

class ByRef:
    result: Any
    values: tuple[Any, ...]
    def __init__(self, result: Any, *values: Any) -> None: ...

class Array(tuple[Any, ...]):
    bounds: tuple[tuple[int, int], ...]
    element_type: str
    record_type: RecordType | None
    def __new__(cls, rows: Any = ..., bounds: Any = ..., element_type: str = ...,
                record_type: RecordType | None = ...) -> Array: ...
    @classmethod
    def from_rows(cls, rows: Any, base: int = ..., element_type: str = ...,
                  record_type: RecordType | None = ...) -> Array: ...
    @property
    def dims(self) -> int: ...
    def lbound(self, dim: int = ...) -> int: ...
    def ubound(self, dim: int = ...) -> int: ...

class Record:
    def __getattr__(self, name: str) -> Any: ...
    def __setattr__(self, name: str, value: Any) -> None: ...
    def _asdict(self) -> dict[str, Any]: ...

class RecordType:
    name: str
    fields: tuple[tuple[str, str], ...]
    def __call__(self, **fields: Any) -> Record: ...

class Method:
    def __call__(self, *args: Any, **kwargs: Any) -> Any: ...

class Iterator:
    def __iter__(self) -> Iterator: ...
    def __next__(self) -> Any: ...

class _Members:
    def __call__(self, *args: Any, **kwargs: Any) -> Any: ...
    def __getitem__(self, key: Any) -> Any: ...
    def __setitem__(self, key: Any, value: Any) -> None: ...
    def __contains__(self, key: Any) -> bool: ...
    def __iter__(self) -> _Iterator[Any]: ...
    def __len__(self) -> int: ...
    def _invoke(self, member: str | int, kind: str = ..., *args: Any) -> Any: ...

# An object without type information: any member, by name.
class Object(_Members):
    def __getattr__(self, name: str) -> Any: ...
    def __setattr__(self, name: str, value: Any) -> None: ...

def record_type(name: str, library: str | os.PathLike[str] | None = ..., progid: str = ...) -> RecordType: ...
def register_active_object(name: str, object: Any) -> None: ...
def revoke_active_object(name: str) -> None: ...
def typelib(library: str | os.PathLike[str] | None = ..., progid: str = ...) -> Any: ...
def home() -> str: ...
def init(home: str | os.PathLike[str] | None = ..., *, edition: str = ..., user: str | None = ...,
         language: str = ..., force: bool = ..., database: str | None = ...) -> str: ...
def migrate(to: str | os.PathLike[str] | None = ..., *, from_: str | os.PathLike[str] | None = ...,
            edition: str = ..., force: bool = ..., codepage: str | None = ..., scramble_key: str | None = ...,
            skip_unreadable_passwords: bool = ...) -> str: ...

constants: Any
'''

_SCALARS = {"Integer": "int", "Long": "int", "Byte": "int", "Double": "float", "Boolean": "bool",
            "String": "str", "Date": "datetime.datetime", "Object": "Object", "Array": "Array",
            "Record": "Record", "Variant": "Any", "Error": "ErrorValue", "Single": "float",
            "Currency": "decimal.Decimal", "Decimal": "decimal.Decimal", "LongLong": "int",
            "ULongLong": "int", "SByte": "int", "UInteger": "int", "ULong": "int"}


def _class_name(interface):
    name = interface.lstrip("_")
    return name or "Object"


def _type(name, classes):
    if name is None:
        return "None"
    if name in _SCALARS:
        return _SCALARS[name]
    return classes.get(name, "Object")  # an object of a class the library names


def _param_type(p, classes):
    # A text parameter takes any path too, as the module passes one as its text.
    t = _type(p.type, classes)
    if t == "str":
        return "str | os.PathLike[str]"
    if t in ("int", "float", "bool", "datetime.datetime", "decimal.Decimal", "Array", "Record", "ErrorValue",
             "Object"):
        return t if t != "Object" else "Any"
    return "Any"


def _signature(m, classes):
    params, outs = [], []
    for p in m.params:
        if keyword.iskeyword(p.name):
            return None
        text = f"{p.name}: {_param_type(p, classes)}"
        if p.optional or p.out or p.default is not None:
            text += " = ..."
        params.append(text)
        if p.out:
            outs.append(_type(p.type, classes) if p.type != "Variant" else "Any")
    result = _type(m.result, classes)
    if outs:
        result = f"tuple[{', '.join([result] + outs)}]"
    return f"({', '.join(['self'] + params)}) -> {result}"


def _interface(cls, classes):
    lines = [f"class {_class_name(cls.interface)}(_Members):"]
    by_name = {}
    for m in cls.members:
        by_name.setdefault(m.name, {})[m.kind] = m
    for name, kinds in by_name.items():
        if keyword.iskeyword(name) or name.startswith("__"):
            continue
        get, put, method = kinds.get("get"), kinds.get("put"), kinds.get("method")
        required = [p for p in (get.params if get else ()) if not (p.optional or p.out or p.default is not None)]
        if get and not method and not required:
            lines.append("    @property")
            lines.append(f"    def {name}(self) -> {_type(get.result, classes)}: ...")
            if put and len(put.params) == 1:
                lines.append(f"    @{name}.setter")
                lines.append(f"    def {name}(self, value: {_param_type(put.params[0], classes)}) -> None: ...")
        elif method or get:
            signature = _signature(method or get, classes)
            if signature:
                lines.append(f"    def {name}{signature}: ...")
        elif put:
            lines.append(f"    {name}: {_param_type(put.params[-1], classes)}")
    if len(lines) == 1:
        lines.append("    ...")
    return "\n".join(lines)


def stubs(libraries):
    libs = [tallyra.typelib(library=str(path)) for path in libraries]
    classes = {}
    for lib in libs:
        for c in lib.classes:
            classes[c.name] = _class_name(c.interface)
            classes[c.interface] = _class_name(c.interface)
    out = [_STATIC]
    written = set()
    creatable = []
    for lib in libs:
        for c in lib.classes:
            name = _class_name(c.interface)
            if name not in written:
                written.add(name)
                out.append(_interface(c, classes))
            if c.creatable and c.progid:
                creatable.append((c.progid, name))
    # A literal ProgID overlaps the fallback's str, and its interface is no Object (which takes any
    # member): the overlap is the point, the more precise answer wins.
    for progid, name in creatable:
        out.append(f'@overload\ndef Dispatch(progid: Literal["{progid}"]) -> {name}: ...  # type: ignore[misc]')
    out.append("@overload\ndef Dispatch(progid: str | Object) -> Object: ...")
    return "\n\n".join(out) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(description="Writes tallyra's type stubs from server libraries.")
    parser.add_argument("libraries", nargs="+", help="server library files whose type libraries to describe")
    parser.add_argument("-o", "--output", help="the .pyi file to write (default: standard output)")
    args = parser.parse_args(argv)
    text = stubs(args.libraries)
    if args.output:
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
