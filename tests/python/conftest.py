"""Every test gets a home of its own: its own registry with the libraries registered, an empty
system database and the reference host configured with one user holding every right."""

import os
import random
import sys
from pathlib import Path

import pytest

BUILD = Path(os.environ.get("TALLYRA_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
sys.path.insert(0, str(BUILD / "python"))

import tallyra  # noqa: E402


def pytest_collection_modifyitems(config, items):
    """TALLYRA_TEST_SHUFFLE=SEED runs the tests in an order drawn from the seed: none may rely on
    what another left behind."""
    seed = os.environ.get("TALLYRA_TEST_SHUFFLE")
    if seed:
        random.Random(seed).shuffle(items)


@pytest.fixture
def home(tmp_path, monkeypatch):
    monkeypatch.setenv("TALLYRA_REGISTRY", str(tmp_path / "registry"))
    monkeypatch.setenv("TALLYRA_MACHINE_REGISTRY", str(tmp_path / "machine-registry"))
    monkeypatch.setenv("TALLYRA_MESSAGE_LOG", str(tmp_path / "messages.txt"))
    monkeypatch.setenv("TALLYRA_HOME", str(tmp_path / "home"))
    return tallyra.init(tmp_path / "home", user="admin", force=True)


@pytest.fixture
def props(home):
    """The logged-in session's properties, as the host hands them to its services."""
    return tallyra.Dispatch("Pellmar.ShareProps").getproperty(os.getpid(), "PropsString")


@pytest.fixture
def build_dir():
    return BUILD
