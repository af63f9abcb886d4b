"""Shared set-up for tests that run the built programs as real processes."""

import os
import pathlib

import pytest

import node_harness


@pytest.fixture(scope="session")
def bin_dir() -> pathlib.Path:
    path = pathlib.Path(os.environ["VORN_BIN_DIR"])
    assert path.is_dir(), f"no build output in {path}"
    return path


@pytest.fixture(scope="session")
def network() -> str:
    """The profile the programs were built for: "mainnet" or "local"."""
    return os.environ.get("VORN_NETWORK", "mainnet")


@pytest.fixture(scope="session")
def genesis(bin_dir) -> str:
    """The profile's genesis block id in hexadecimal, as the inspector reports it."""
    return node_harness.genesis_id(bin_dir)


@pytest.fixture(scope="session")
def dev_address(bin_dir) -> str:
    """An address of this build's network, for mining payouts and argument checks."""
    code, out, err = node_harness.run(bin_dir / "vorn-devtx", "address", node_harness.DEV_SEED)
    assert code == 0, err
    assert out.endswith("\n")
    return out.removesuffix("\n")


@pytest.fixture
def start_node(bin_dir, network, tmp_path):
    """Starts nodes on chains under this test's directory; every one is stopped afterwards,
    whatever the test did."""
    started = []

    def start(chain=None, extra_args=()):
        node = node_harness.NodeProcess(bin_dir, network, chain or tmp_path / "chain",
                                        extra_args)
        started.append(node)
        return node.start()

    yield start
    for node in started:
        node.stop()
