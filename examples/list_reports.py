#!/usr/bin/python3
"""List the report register and clean it up: every registered report with its file, owner and
rights, marking the ones whose file is gone; with --remove-missing those are removed.

    PYTHONPATH=build/python /usr/bin/python3 examples/list_reports.py [--remove-missing]
"""

import argparse
import os

import tallyra


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--remove-missing", action="store_true",
                        help="remove the reports whose file no longer exists")
    args = parser.parse_args()

    rpts = tallyra.Dispatch("Tallyra.QVRpts")
    missing = []
    for rpt in rpts:
        gone = not os.path.exists(rpt.Path)
        if gone:
            missing.append(rpt.Name)
        rights = rpts.GetRptPerm(rpt.Name)
        print(f"{rpt.Name:<20} {rpt.Path:<40} owner={rpt.Owner or '-':<10} rights={rights:#010x}"
              f"{'  (file missing)' if gone else ''}")
    print(f"{rpts.Count} report(s), {len(missing)} with a missing file")

    if args.remove_missing and missing:
        # One edit: all of the removals are kept, or none if one fails.
        rpts.BeginModify()
        try:
            for name in missing:
                rpts.Remove(name)
        except tallyra.AutomationError:
            rpts.CancelModify()
            raise
        rpts.EndModify()
        print("removed " + ", ".join(missing))


if __name__ == "__main__":
    main()
