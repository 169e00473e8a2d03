#!/usr/bin/python3
"""List the consolidation report groups and the deleted ones, hearing CsRpt's failures through an
error reporter written in Python.

    /usr/bin/python3 examples/report_server_failures.py

CsRpt hands what goes wrong in its reporting methods to the application's "ErrorReporter" object.
Any Python object with a Report(error, details) method can be that object.
"""

import sys

import tallyra


class PrintingReporter:
    """Prints each failure CsRpt reports: the error's number and description."""

    def Report(self, error, details):
        print(f"CsRpt reported error {error.Number}: {error.Description}", file=sys.stderr)


def main():
    tallyra.register_active_object("ErrorReporter", PrintingReporter())
    try:
        report = tallyra.Dispatch("Tallyra.CsRpt")
        found, groups = report.GetLocalRptList()
        for g in groups if found else ():
            print(f"group {g.sRptGroupNum} {g.sRptGroupName}")
        found, deleted = report.GetDelCsRptSampleList()  # nothing deleted: a failure, reported
        for g in deleted if found else ():
            print(f"deleted {g.sRptGroupNum} {g.sRptGroupName}")
    finally:
        tallyra.revoke_active_object("ErrorReporter")


if __name__ == "__main__":
    main()
