"""A disk that fails under the node: a write, a flush, a full disk during a journal append,
a rename of the mempool file. Each time the node stops with its message and exit code 1,
and what it leaves on disk loads: `vorn verify-local` passes and the node starts again.
The failures come from the test-only shim (tests/support/faults/) preloaded into the node."""

import os
import pathlib
import re
import shutil

import pytest

from node_harness import DEV_SEED, NodeProcess, run

JOURNAL_FAILURE = ("durable storage failure; node stopped: "
                   "journal append/flush failed; restart to recover\n")
VERIFIED = re.compile(r"Verified height=(\d+) UTXOs=(\d+)\n")
STATUS = re.compile(r"network=local height=(\d+) tip=[0-9a-f]{128} .* utxos=(\d+) ")
CHAIN_HEIGHT = 101


def shim_path(bin_dir):
    path = pathlib.Path(bin_dir).resolve().parent.parent / "lib" / "libvorn_fault_shim.so"
    assert path.is_file(), f"no fault shim at {path}"
    return path


def start_with_fault(node, monkeypatch, fault, target):
    """Starts `node` with the fault shim set to fail `target` as `fault` says; the programs
    started after it run without the shim."""
    monkeypatch.setenv("LD_PRELOAD", str(shim_path(node.bin_dir)))
    monkeypatch.setenv("VORN_FAULT", fault)
    monkeypatch.setenv("VORN_FAULT_FILE", target)
    # A sanitizer build wants its runtime first; the shim only passes calls on.
    monkeypatch.setenv("ASAN_OPTIONS", os.environ.get("ASAN_OPTIONS", "") +
                       ":verify_asan_link_order=0")
    node.start()
    for name in ("LD_PRELOAD", "VORN_FAULT", "VORN_FAULT_FILE"):
        monkeypatch.delenv(name)


@pytest.fixture(scope="module")
def funded_chain(bin_dir, network, dev_address, tmp_path_factory):
    """101 blocks paying the development key (its first coinbase is mature) and a payment
    spending it."""
    if network != "local":
        pytest.skip("the development network mines on request")
    directory = tmp_path_factory.mktemp("funded")
    node = NodeProcess(bin_dir, network, directory / "chain")
    try:
        node.start()
        for count in (100, 1):
            code, out, err = node.mine(dev_address, count)
            assert (code, err) == (0, ""), err
    finally:
        node.stop()
    payment = directory / "payment"
    code, out, err = run(bin_dir / "vorn-devtx", "pay", directory / "chain", DEV_SEED, 0, 1000,
                         payment)
    assert code == 0, err
    return directory / "chain", payment


def verified(bin_dir, chain):
    code, out, err = run(bin_dir / "vorn", "verify-local", chain)
    match = VERIFIED.fullmatch(out)
    assert code == 0 and match, f"the files left do not load: {err!r}"
    return int(match.group(1)), int(match.group(2))


# (fault, file it hits, what makes the node write, the node's last words). The node's start
# writes the mempool file once, so faults on that file are counted from its second write.
MEMPOOL_FAILURE = "mempool durable storage failure; node stopped: "
CASES = [
    ("write:1", "chain", "mine", JOURNAL_FAILURE),
    ("flush:1", "chain", "mine", JOURNAL_FAILURE),
    ("full:1", "chain", "mine", JOURNAL_FAILURE),
    ("flush:2", "chain", "mine", JOURNAL_FAILURE),
    # A mined block that confirms a pooled payment rewrites the mempool file inside the
    # node's persisting step, whose own prefix comes first. (A pool the block leaves as it
    # was is not rewritten.)
    ("rename:3", "chain.mempool", "submit and mine",
     f"durable storage failure; node stopped: {MEMPOOL_FAILURE}atomic snapshot replacement\n"),
    ("rename:2", "chain.mempool", "submit", f"{MEMPOOL_FAILURE}atomic snapshot replacement\n"),
    ("write:2", "chain.mempool.tmp.*", "submit", f"{MEMPOOL_FAILURE}private file write failure\n"),
    ("full:2", "chain.mempool.tmp.*", "submit", f"{MEMPOOL_FAILURE}private file write failure\n"),
    ("flush:2", "chain.mempool.tmp.*", "submit", f"{MEMPOOL_FAILURE}private file write failure\n"),
]


@pytest.mark.parametrize("fault, target, trigger, message", CASES)
def test_disk_failure_stops_the_node_and_leaves_loadable_files(
        funded_chain, bin_dir, network, dev_address, tmp_path, monkeypatch, fault, target,
        trigger, message):
    chain = tmp_path / "chain"
    shutil.copyfile(funded_chain[0], chain)
    node = NodeProcess(bin_dir, network, chain)
    try:
        start_with_fault(node, monkeypatch, fault, target)
        if trigger == "submit and mine":
            assert node.submit(funded_chain[1])[0] == 0
        if trigger.endswith("mine"):
            code, out, err = node.mine(dev_address, 1)
        else:
            code, out, err = node.submit(funded_chain[1])
        assert code == 1, "the request was acknowledged although the write failed"
        assert node.wait_exit() == (1, message)
    finally:
        node.stop()

    height, utxos = verified(bin_dir, chain)
    assert height in (CHAIN_HEIGHT, CHAIN_HEIGHT + 1)
    restarted = NodeProcess(bin_dir, network, chain)
    try:
        restarted.start()
        code, out, err = restarted.status()
        match = STATUS.match(out)
        assert code == 0 and match, err
        assert (int(match.group(1)), int(match.group(2))) == (height, utxos)
        assert list(tmp_path.glob("chain.*.tmp.*")) == []
    finally:
        restarted.stop()
