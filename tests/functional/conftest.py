"""Shared set-up for tests that run the built programs as real processes."""

import os
import pathlib

import pytest


@pytest.fixture(scope="session")
def bin_dir() -> pathlib.Path:
    path = pathlib.Path(os.environ["VORN_BIN_DIR"])
    assert path.is_dir(), f"no build output in {path}"
    return path


@pytest.fixture(scope="session")
def network() -> str:
    """The profile the programs were built for: "mainnet" or "local"."""
    return os.environ.get("VORN_NETWORK", "mainnet")
