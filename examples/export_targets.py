#!/usr/bin/python3
"""Export the targets as CSV: name, group and the recent and previous form texts, one target per row.

    PYTHONPATH=build/python /usr/bin/python3 examples/export_targets.py [FILE]
"""

import csv
import sys

import tallyra


def main():
    out = open(sys.argv[1], "w", newline="", encoding="utf-8") if len(sys.argv) > 1 else sys.stdout
    writer = csv.writer(out)
    writer.writerow(["name", "group", "recent_form", "previous_form"])
    targets = tallyra.Dispatch("Tallyra.QVTarget")
    rows = targets.GetList()  # rows of (id, name, group, recent form, previous form); None when empty
    for row in rows or ():
        info = targets.GetInfo(row[1])  # a T_Target record
        writer.writerow([info.sName, info.lGroupID, info.sRForm, info.sPForm])
    if out is not sys.stdout:
        out.close()


if __name__ == "__main__":
    main()
