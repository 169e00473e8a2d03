"""Every example in the README and the guides in docs/, run as a reader would run it.

Each document's examples run in order, in a scratch folder of their own with a home, a registry and
a machine registry of their own, this build's `tallyra` first on PATH and its Python module on the
path; `examples/` is there as in a clone. A fenced block runs by its language:

    sh       with bash -e -o pipefail, in the document's scratch folder (state carries to the next)
    python   with /usr/bin/python3
    cpp      compiled against this build's run time and run, TALLYRA_HOME naming the default home

A block whose preceding line is `<!-- not run: REASON -->` is shown only (a Windows command, the
build and test commands CI runs itself); `<!-- output -->` before a ```text block right after a
block says that the text is that block's exact output. `$DB` is a PostgreSQL connection text: the
test's own server, when CTest gives it one (a schema per document), else the document's server
examples are skipped.
"""
import os
import pathlib
import re
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("TALLYRA_BUILD_DIR", ROOT / "build")).resolve()
DOCUMENTS = ["README.md", "docs/administration.md", "docs/scripting.md", "docs/windows.md", "docs/design.md"]
RUN = {"sh", "python", "cpp"}
SHOWN = {"text", "vbscript", "bat", "console", "ini", "json", "sql", "powershell"}
FENCE = re.compile(r"^```(\S*)\s*$")
MARK = re.compile(r"^<!--\s*(not run|output)\s*:?\s*(.*?)\s*-->\s*$")


def blocks(path):
    """(language, code, mark, reason, line) for every fenced block of the file."""
    lines = path.read_text(encoding="utf-8").splitlines()
    out, i = [], 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        language, start = m.group(1), i
        mark = MARK.match(lines[i - 1]) if i else None
        body = []
        i += 1
        while i < len(lines) and not FENCE.match(lines[i]):
            body.append(lines[i])
            i += 1
        out.append((language, "\n".join(body) + "\n", mark.group(1) if mark else None,
                    mark.group(2) if mark else "", start + 1))
        i += 1
    return out


def test_every_block_says_how_it_is_treated():
    """A block in a language the test does not run is only shown; nothing is left unclassified."""
    for name in DOCUMENTS:
        for language, _, mark, reason, line in blocks(ROOT / name):
            where = f"{name}:{line}"
            assert language in RUN | SHOWN, f"{where}: a block in '{language or 'no language'}'"
            if mark == "not run":
                assert reason, f"{where}: say why it is not run"


def server_database(scratch, name):
    base = os.environ.get("TALLYRA_TEST_DATABASE")
    if not base:
        return None
    schema = "docs_" + re.sub(r"\W", "_", name)
    subprocess.run(["psql", base, "-q", "-c", f"DROP SCHEMA IF EXISTS {schema} CASCADE",
                    "-c", f"CREATE SCHEMA {schema}"], check=True, capture_output=True)
    return f"{base} options='-c search_path={schema}'"


def environment(scratch, db):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("TALLYRA_", "XDG_", "PYTHON", "PG"))}
    env.update(HOME=str(scratch / "user"), TALLYRA_REGISTRY=str(scratch / "registry"),
               TALLYRA_MACHINE_REGISTRY=str(scratch / "machine-registry"),
               PATH=f"{BUILD / 'bin'}:/usr/sbin:/usr/bin:/sbin:/bin",  # a Debian user's python3
               PYTHONPATH=str(BUILD / "python"), LC_ALL="C.UTF-8", TZ="UTC")
    if db:
        env["DB"] = db
    (scratch / "user").mkdir()
    return env


def compile_and_run(code, scratch, env):
    source = scratch / "example.cpp"
    source.write_text(code, encoding="utf-8")
    program = scratch / "example"
    subprocess.run(["c++", "-std=c++20", "-I", str(ROOT / "include"), str(source), "-o", str(program),
                    "-L", str(BUILD / "lib"), "-ltallyra_platform", f"-Wl,-rpath,{BUILD / 'lib'}"],
                   check=True, capture_output=True, text=True)
    return [str(program)]


@pytest.mark.parametrize("name", DOCUMENTS)
def test_the_examples_run(name, tmp_path):
    scratch = tmp_path / "work"
    scratch.mkdir()
    shutil.copytree(ROOT / "examples", scratch / "examples")
    found = blocks(ROOT / name)
    db = server_database(scratch, pathlib.Path(name).stem)
    env = environment(tmp_path, db)
    ran, previous = 0, None
    for language, code, mark, reason, line in found:
        where = f"{name}:{line}"
        if mark == "output":
            assert previous is not None, f"{where}: an output with no example before it"
            assert previous.stdout.rstrip() == code.rstrip(), f"{where}: the example before printed\n{previous.stdout}"
            previous = None
            continue
        previous = None
        if mark == "not run" or language not in RUN:
            continue
        if "$DB" in code and not db:
            continue  # the server examples need the suite's server
        if language == "sh":
            command = ["bash", "-e", "-o", "pipefail", "-c", code]
        elif language == "python":
            command = ["/usr/bin/python3", "-c", code]
        else:
            # As the guide runs it: with the home named, which a C++ client does itself.
            command = ["env", f"TALLYRA_HOME={env['HOME']}/.local/share/tallyra"] + compile_and_run(code, tmp_path, env)
        result = subprocess.run(command, cwd=scratch, env=env, capture_output=True, text=True, timeout=300)
        assert result.returncode == 0, f"{where} exited {result.returncode}\n{code}\n{result.stdout}\n{result.stderr}"
        previous = result
        ran += 1
    assert ran or name == "docs/windows.md", f"{name}: no example ran"
