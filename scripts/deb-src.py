#!/usr/bin/python3
"""Prints the source-package entries (deb-src, deb822 form) of the archive that an installed binary
package came from, derived from the machine's own apt configuration:

    scripts/deb-src.py PACKAGE

apt's policy for the package's installed version names the archive (URI, suite, component) that
serves it; every enabled `deb` entry of the machine's sources that lists that URI and suite is
printed again as `deb-src`, with its own suites, components and keyring, so that the sources come
from the same place, signed by the same keys, as the binary packages. Exits with status 1 and a
message saying what to enable when no such entry exists.
"""
import glob
import os
import re
import subprocess
import sys


def archives(package):
    """(uri, suite) pairs apt names for the package's installed version."""
    out = subprocess.run(["apt-cache", "policy", package], check=True, capture_output=True, text=True,
                         env={**os.environ, "LC_ALL": "C"}).stdout
    installed = re.search(r"^\s*Installed: (\S+)", out, re.M)
    if not installed or installed.group(1) == "(none)":
        sys.exit(f"deb-src: {package} is not installed")
    found, in_version = [], False
    for line in out.splitlines():
        version = re.match(r"^\s*(?:\*\*\* )?(\S+) -?\d+$", line)
        if version:
            in_version = version.group(1) == installed.group(1)
            continue
        archive = re.match(r"^\s+-?\d+ (\S+) (\S+?)/\S+ \S+ Packages$", line)
        if in_version and archive:
            found.append((archive.group(1).rstrip("/"), archive.group(2)))
    return installed.group(1), found


def deb822_entries(path):
    with open(path, encoding="utf-8") as f:
        for stanza in re.split(r"\n\s*\n", f.read()):
            fields, key = {}, None
            for line in stanza.splitlines():
                if line.startswith("#") or not line.strip():
                    continue
                if line[0].isspace() and key:
                    fields[key] += "\n" + line
                    continue
                key, _, value = line.partition(":")
                key = key.strip()
                fields[key] = value.strip()
            if fields:
                yield fields


def one_line_entries(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            m = re.match(r"^(deb|deb-src)\s+(?:\[([^\]]*)\]\s+)?(\S+)\s+(\S+)\s*(.*)$", line)
            if not m:
                continue
            fields = {"Types": m.group(1), "URIs": m.group(3), "Suites": m.group(4), "Components": m.group(5)}
            for option in (m.group(2) or "").split():
                name, _, value = option.partition("=")
                if name == "signed-by":
                    fields["Signed-By"] = value
            yield fields


def machine_entries():
    parts = "/etc/apt/sources.list.d"
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob(f"{parts}/*.list")):
        if os.path.isfile(path):
            yield from one_line_entries(path)
    for path in sorted(glob.glob(f"{parts}/*.sources")):
        yield from deb822_entries(path)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: deb-src.py PACKAGE")
    package = sys.argv[1]
    version, wanted = archives(package)
    printed = 0
    for entry in machine_entries():
        if entry.get("Enabled", "yes").lower() == "no" or "deb" not in entry.get("Types", "").split():
            continue
        uris = [u.rstrip("/") for u in entry.get("URIs", "").split()]
        suites = entry.get("Suites", "").split()
        if not any(uri in uris and suite in suites for uri, suite in wanted):
            continue
        print("Types: deb-src")
        for key in ("URIs", "Suites", "Components", "Signed-By"):
            if entry.get(key):
                print(f"{key}: {entry[key]}")
        print()
        printed += 1
    if not printed:
        where = ", ".join(f"{u} {s}" for u, s in wanted) or "no archive apt knows of"
        sys.exit(f"deb-src: {package} {version} comes from {where}; enable a 'deb' entry for that archive "
                 "in /etc/apt/sources.list.d/ (its source packages are fetched from the same place)")


if __name__ == "__main__":
    main()
