"""Writes balance.xlsx, the example template of the main job: python3 make_balance.py [FILE]

A small balance sheet: amounts per line, totals as formulas (one of them with ADD, the marker of an
additive summary formula), a filled-down column of shares, landscape page set-up.
"""
import datetime
import io
import sys
import zipfile

import openpyxl
from openpyxl.worksheet.page import PageMargins

path = sys.argv[1] if len(sys.argv) > 1 else "balance.xlsx"
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Balance"
ws.append(["Line", "Amount", "Share"])
for line, amount in [("Cash", 120), ("Receivables", 340), ("Stock", 210), ("Equipment", 530)]:
    ws.append([line, amount])
for r in range(2, 6):
    ws.cell(row=r, column=3, value=f"=B{r}/B$7")
ws["A7"] = "Total"
ws["B7"] = "=SUM(B2:B5)"
ws["A8"] = "Total (additive)"
ws["B8"] = "=ADD(B2:B5)"
ws.page_setup.orientation = "landscape"
ws.page_margins = PageMargins(left=0.5, right=0.5, top=0.75, bottom=0.75)
# A fixed creation time, so that the file is the same every time it is written: in the document's
# properties, and on every entry of the zip package (which would otherwise carry the time of writing).
wb.properties.created = wb.properties.modified = datetime.datetime(2026, 1, 1)
written = io.BytesIO()
wb.save(written)
with zipfile.ZipFile(written) as src, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
    for entry in src.infolist():
        fixed = zipfile.ZipInfo(entry.filename, date_time=(2026, 1, 1, 0, 0, 0))
        fixed.compress_type = zipfile.ZIP_DEFLATED
        fixed.external_attr = entry.external_attr
        out.writestr(fixed, src.read(entry.filename))
