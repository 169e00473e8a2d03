"""Writes the spreadsheet fixtures of the workbook tests into a folder: make_xlsx.py FOLDER

formulas.xlsx  sheet "Summary": values, formulas (one with blanks around it, one containing ADD),
               shared formulas B2:B4 and D2:E2, an empty row 5, strings in row 6, page set-up.
unicode.xlsx   first sheet named in Chinese, text in Chinese and emoji, a second sheet after it.
plain.txt      a text file, no spreadsheet.
damaged.xlsx   formulas.xlsx cut in half.
"""
import re
import sys
import zipfile
from pathlib import Path

import openpyxl
from openpyxl.worksheet.page import PageMargins

out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Summary"
ws["A1"] = "Item"
ws["B1"] = "Double"
ws["C1"] = 1.5
for r in (2, 3, 4):
    ws.cell(row=r, column=1, value=r * 10)
    ws.cell(row=r, column=2, value=f"=A{r}*2")  # made shared below
ws["C2"] = "  =SUM(A2:A4)  "  # a text that reads as a formula once its blanks are cut
ws["D2"] = "=A2+$A$2"  # made shared across D2:E2 below
ws["E2"] = "=B2+$A$2"
ws["C3"] = "=ADD_TOTAL(A3)"
ws["C4"] = True
ws["A6"] = "O'Brien"
ws["B6"] = "x < y & z"
ws.page_setup.orientation = "landscape"
ws.page_margins = PageMargins(left=0.5, right=0.5, top=1, bottom=1)
path = out / "formulas.xlsx"
wb.save(path)

# openpyxl writes every formula on its own; rewrite two runs as shared formulas, as spreadsheet
# programs store a filled-down or filled-right formula.
with zipfile.ZipFile(path) as z:
    parts = {n: z.read(n) for n in z.namelist()}
sheet = parts["xl/worksheets/sheet1.xml"].decode()


def shared(cell, ref, si, text):
    global sheet
    pattern = re.compile(r'<c r="%s"([^>]*)><f>[^<]*</f><v\s*/?>(</v>)?</c>' % cell)
    body = "<f t=\"shared\" ref=\"%s\" si=\"%d\">%s</f>" % (ref, si, text) if text else "<f t=\"shared\" si=\"%d\"/>" % si
    sheet, n = pattern.subn(lambda m: '<c r="%s"%s>%s<v></v></c>' % (cell, m.group(1), body), sheet)
    assert n == 1, (cell, sheet)


shared("B2", "B2:B4", 0, "A2*2")
shared("B3", None, 0, None)
shared("B4", None, 0, None)
shared("D2", "D2:E2", 1, "A2+$A$2")
shared("E2", None, 1, None)
parts["xl/worksheets/sheet1.xml"] = sheet.encode()
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in parts.items():
        z.writestr(name, data)

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "汇总表"
ws["A1"] = "公司"
ws["B1"] = "收入😀"
ws["A3"] = "=SUM(B1:B2)"
wb.create_sheet("Second")["A1"] = "not read"
path = out / "unicode.xlsx"
wb.save(path)

# Move the first sheet's texts into a shared-string table, the second as rich-text runs.
with zipfile.ZipFile(path) as z:
    parts = {n: z.read(n) for n in z.namelist()}
sheet = parts["xl/worksheets/sheet1.xml"].decode()
texts = []


def to_shared(m):
    texts.append(m.group(2))
    return '<c r="%s" t="s"><v>%d</v></c>' % (m.group(1), len(texts) - 1)


sheet = re.sub(r'<c r="([A-Z]+[0-9]+)" t="inlineStr"><is><t>([^<]*)</t></is></c>', to_shared, sheet)
items = ["<si><t>%s</t></si>" % texts[0], "<si><r><t>%s</t></r><r><rPr><b/></rPr><t>%s</t></r></si>" % (
    texts[1][:16], texts[1][16:])]
parts["xl/worksheets/sheet1.xml"] = sheet.encode()
parts["xl/sharedStrings.xml"] = (
    '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="2" uniqueCount="2">%s</sst>'
    % "".join(items)).encode()
rels = parts["xl/_rels/workbook.xml.rels"].decode()
parts["xl/_rels/workbook.xml.rels"] = rels.replace("</Relationships>", (
    '<Relationship Id="rIdStrings" Target="sharedStrings.xml" Type="http://schemas.openxmlformats.org/'
    'officeDocument/2006/relationships/sharedStrings"/></Relationships>')).encode()
types = parts["[Content_Types].xml"].decode()
parts["[Content_Types].xml"] = types.replace("</Types>", (
    '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.'
    'spreadsheetml.sharedStrings+xml"/></Types>')).encode()
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in parts.items():
        z.writestr(name, data)

(out / "plain.txt").write_text("This is not a spreadsheet.\n")
data = path.read_bytes()
(out / "damaged.xlsx").write_bytes(data[: len(data) // 2])
