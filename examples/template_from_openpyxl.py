#!/usr/bin/python3
"""Make a report template from a spreadsheet read with openpyxl, and list the summary formulas the
component found in it.

    /usr/bin/python3 examples/template_from_openpyxl.py NAME FILE.xlsx

QVTemplate.Add takes a workbook object. Any Python object with the members it reads will do: here
one over openpyxl, handed to the component as it is.
"""

import sys
import xml.etree.ElementTree as ElementTree

import openpyxl

import tallyra


class OpenpyxlWorkbook:
    """The members QVTemplate reads of a workbook: the file's bytes (Blob), its page set-up
    (PrinterSetting), the used range of the first sheet (Rows, Cols) and each cell's text, a
    formula as written (CellFormula)."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.Blob = f.read()
        self._sheet = openpyxl.load_workbook(path).worksheets[0]  # formulas as written, not their values
        self.PrinterSetting = ElementTree.tostring(self._sheet.page_setup.to_tree())

    @property
    def Rows(self):
        return self._sheet.max_row

    @property
    def Cols(self):
        return self._sheet.max_column

    def CellFormula(self, row, col):
        value = self._sheet.cell(row=row, column=col).value
        return "" if value is None else str(value)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    name, path = sys.argv[1], sys.argv[2]
    templates = tallyra.Dispatch("Tallyra.QVTemplate")
    if not templates.Add(name, OpenpyxlWorkbook(path), "", ""):
        sys.exit(f"Cannot store {path} as template {name}: see `tallyra messages`")
    formulas = templates.GetSumFormula(name)  # rows of (row, column, formula, additive)
    print(f"Template {name} #{templates.Exist(name)} from {path}")
    for row, col, formula, additive in formulas if isinstance(formulas, tallyra.Array) else ():
        print(f"  {openpyxl.utils.get_column_letter(col)}{row}  {formula}{'  (additive)' if additive else ''}")


if __name__ == "__main__":
    main()
