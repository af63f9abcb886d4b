"""The chain's state store (CHAIN.state beside the journal): a node starts from it, one that
does not match its journal is rebuilt from the journal with a log line saying why, readers use
it while the node runs, and a crash or a failed write between the journal's append and the
store's commit costs a replay of the journal's tail, nothing else."""

import os
import shutil
import threading

import pytest

from node_harness import DEV_SEED, NodeProcess, run
from test_fault_injection import start_with_fault
from test_network_sync import status_fields
from test_node_log import events

# What two nodes on the same chain must agree on.
STATE_FIELDS = ("height", "tip", "utxos", "utxo_hash")
UNUSED_ADDRESS_SEED = "22" * 32


@pytest.fixture(scope="module")
def paid_chain(bin_dir, network, dev_address, tmp_path_factory):
    """A stopped node's directory: 103 blocks paying the development key, one of them
    holding a payment, with its state store; and the payment's file."""
    if network != "local":
        pytest.skip("the development network mines on request")
    directory = tmp_path_factory.mktemp("paid")
    node = NodeProcess(bin_dir, network, directory / "chain")
    payment = directory / "payment"
    try:
        node.start()
        for count in (100, 1):
            assert node.mine(dev_address, count)[0] == 0
        code, _, err = run(bin_dir / "vorn-devtx", "pay", directory / "chain", DEV_SEED, 0, 1000,
                           payment)
        assert code == 0, err
        assert node.submit(payment)[0] == 0
        assert node.mine(dev_address, 2)[0] == 0
    finally:
        node.stop()
    assert (directory / "chain.state").is_file()
    return directory, payment


def copy_directory(source, target):
    shutil.copytree(source, target)
    for leftover in ("chain.log", "chain.lock"):
        (target / leftover).unlink(missing_ok=True)
    return target / "chain"


def without_store(chain):
    for name in ("chain.state", "chain.state-lock"):
        (chain.parent / name).unlink(missing_ok=True)


def state_fields(node):
    fields = status_fields(node)
    return {name: fields[name] for name in STATE_FIELDS}


def replayed_fields(bin_dir, chain, directory):
    """The state a node reaches by replaying the whole journal: a copy of it without a store."""
    directory.mkdir()
    copy = directory / "chain"
    shutil.copy(chain, copy)
    node = NodeProcess(bin_dir, "local", copy)
    try:
        node.start()
        assert [e["reason"] for e in events(copy, "state_rebuild")] == ["empty store"]
        return state_fields(node)
    finally:
        node.stop()


def reader_outputs(bin_dir, chain, payment, dev_address):
    unused = run(bin_dir / "vorn-devtx", "address", UNUSED_ADDRESS_SEED)[1].strip()
    return [run(bin_dir / "vorn-wallet", "balance-address", dev_address, chain),
            run(bin_dir / "vorn-wallet", "balance-address", unused, chain),
            run(bin_dir / "vorn-wallet", "payment-status", chain, payment),
            run(bin_dir / "vorn", "block", chain, 102)]


def test_a_restart_loads_the_store_and_agrees_with_a_full_replay(
        paid_chain, bin_dir, dev_address, tmp_path):
    chain = copy_directory(paid_chain[0], tmp_path / "node")
    node = NodeProcess(bin_dir, "local", chain)
    try:
        node.start()
        loaded = state_fields(node)
    finally:
        node.stop()
    assert events(chain, "state_rebuild") == []
    assert loaded["height"] == "103"
    assert loaded == replayed_fields(bin_dir, chain, tmp_path / "replayed")

    # The wallet and the inspector say the same from the store as from the journal alone.
    from_store = reader_outputs(bin_dir, chain, paid_chain[1], dev_address)
    assert from_store[2][1].startswith("confirmed height=102 ")
    without_store(chain)
    assert reader_outputs(bin_dir, chain, paid_chain[1], dev_address) == from_store


def damage_store(chain, damage, other_chain, earlier_journal):
    store = chain.parent / "chain.state"
    data = store.read_bytes()
    if damage == "missing":
        without_store(chain)
    elif damage == "truncated":
        store.write_bytes(data[:len(data) // 2])
    elif damage == "garbled header":
        store.write_bytes(os.urandom(8192) + data[8192:])
    elif damage == "from another chain":
        shutil.copy(other_chain.parent / "chain.state", store)
    elif damage == "ahead of the journal":
        shutil.copy(earlier_journal, chain)


# (damage, the reason the log gives)
DAMAGES = [
    ("missing", "empty store"),
    ("truncated", "store made anew: state store truncated"),
    ("garbled header", "store made anew: state store: open: MDB_INVALID: File is not an LMDB file"),
    ("from another chain", "store does not match the journal"),
    ("ahead of the journal", "store does not match the journal"),
]


@pytest.mark.parametrize("damage, reason", DAMAGES)
def test_a_store_that_does_not_match_is_rebuilt_from_the_journal(
        paid_chain, bin_dir, dev_address, tmp_path, damage, reason):
    # Another chain: a node that mined its own two blocks.
    other = NodeProcess(bin_dir, "local", tmp_path / "other" / "chain")
    (tmp_path / "other").mkdir()
    try:
        other.start()
        assert other.mine(dev_address, 2)[0] == 0
    finally:
        other.stop()
    earlier_journal = tmp_path / "earlier"
    shutil.copy(paid_chain[0] / "chain", earlier_journal)

    chain = copy_directory(paid_chain[0], tmp_path / "node")
    if damage == "ahead of the journal":
        # The store goes on two blocks, then the journal is set back to before them, as a
        # repair of its tail would.
        node = NodeProcess(bin_dir, "local", chain)
        try:
            node.start()
            assert node.mine(dev_address, 2)[0] == 0
        finally:
            node.stop()
        (chain.parent / "chain.log").unlink()
    damage_store(chain, damage, other.chain, earlier_journal)
    expected = replayed_fields(bin_dir, chain, tmp_path / "replayed")

    node = NodeProcess(bin_dir, "local", chain)
    for start in range(2):
        try:
            node.start()
            assert state_fields(node) == expected
        finally:
            node.stop()
        # The first start rebuilt the store, the second one loads it.
        assert [e["reason"] for e in events(chain, "state_rebuild")] == [reason]


def test_readers_never_fail_nor_go_back_while_the_node_mines(
        paid_chain, bin_dir, dev_address, tmp_path):
    chain = copy_directory(paid_chain[0], tmp_path / "node")
    node = NodeProcess(bin_dir, "local", chain)
    done = threading.Event()
    failures, totals = [], []

    def read():
        while not done.is_set():
            code, out, err = run(bin_dir / "vorn-wallet", "balance-address", dev_address, chain)
            if code != 0:
                failures.append(err)
                continue
            totals.append(int(out.split()[0].removeprefix("total_atoms=")))

    try:
        node.start()
        reader = threading.Thread(target=read)
        reader.start()
        try:
            for _ in range(5):
                code, _, err = node.mine(dev_address, 100)
                assert code == 0, err
        finally:
            done.set()
            reader.join()
        final = state_fields(node)
    finally:
        node.stop()
    assert failures == []
    assert len(totals) > 5
    # Mining only ever pays the development key more.
    assert totals == sorted(totals)
    assert final["height"] == "603"
    assert events(chain, "state_store_failure") == []


# (fault on the store's file, what the node's log then shows)
STORE_FAULTS = [
    # Killed at the commit's flush: the journal already holds the block.
    ("kill:1", []),
    # The commit fails: the node goes on without the store and says so once.
    ("write:1", ["state_store_failure"]),
]


@pytest.mark.parametrize("fault, logged", STORE_FAULTS)
def test_a_crash_or_failure_between_journal_and_store_costs_only_a_replay(
        paid_chain, bin_dir, dev_address, tmp_path, monkeypatch, fault, logged):
    chain = copy_directory(paid_chain[0], tmp_path / "node")
    node = NodeProcess(bin_dir, "local", chain)
    try:
        start_with_fault(node, monkeypatch, fault, "chain.state")
        for _ in range(2):
            node.mine(dev_address, 1)
    finally:
        node.stop()
    failures = events(chain, "state_store_failure")
    assert [("state_store_failure" if failures else None)] == (logged or [None])

    verified = run(bin_dir / "vorn", "verify-local", chain)
    assert verified[0] == 0
    mined = 104 if fault.startswith("kill") else 105
    assert verified[1].startswith(f"Verified height={mined} ")
    expected = replayed_fields(bin_dir, chain, tmp_path / "replayed")
    (chain.parent / "chain.log").unlink()
    try:
        node.start()
        assert state_fields(node) == expected
    finally:
        node.stop()
    # The store was behind the journal, not foreign to it: only the tail was replayed.
    assert events(chain, "state_rebuild") == []
