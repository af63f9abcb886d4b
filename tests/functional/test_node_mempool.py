"""Blocks mined on request, transactions submitted to a running node, the mempool file and
the admission limit. The development network mines on request; mainnet refuses it."""

import re
import shutil
import time

import pytest

from node_harness import DEV_SEED, NodeProcess, exchange, exchange_batch, frame, run

ADMISSION_REFUSAL = b"transaction admission rate limit; retry later"
TRANSACTIONS = 20
# 120 blocks leave the coinbases of heights 1 to 21 spendable in the next block.
CHAIN_HEIGHT = 120


def status_pattern(network, height, mempool, utxos, suffix=""):
    return re.compile(
        f"network={network} height={height} tip=[0-9a-f]{{128}} auto_mining=off "
        f"mempool={mempool} utxos={utxos} utxo_hash=[0-9a-f]{{128}} last_hash_attempts=0 "
        f"last_pipeline_hps=0 mining_mode=medium mining_threads=0{re.escape(suffix)}\n")


def mempool_size(node):
    code, out, err = node.local_status()
    assert (code, err) == (0, ""), err
    return int(re.search(r" mempool=(\d+) ", out).group(1))


@pytest.fixture(scope="module")
def mined(bin_dir, network, dev_address, tmp_path_factory):
    """A chain of 120 blocks paying the development key, mined through a running node, and
    twenty signed payments that spend its first twenty mature coinbases."""
    if network != "local":
        pytest.skip("only the development network mines on request")
    directory = tmp_path_factory.mktemp("mined")
    node = NodeProcess(bin_dir, network, directory / "chain")
    try:
        node.start()
        code, out, err = node.mine(dev_address, 100)
        assert (code, err) == (0, "") and out.startswith("network=local height=100 ")
        code, out, err = node.mine(dev_address, 1)
        assert (code, err) == (0, "")
        assert status_pattern(network, 101, 0, 101).fullmatch(out)
        code, out, err = node.mine(dev_address, CHAIN_HEIGHT - 101)
        assert (code, err) == (0, "")
        assert status_pattern(network, CHAIN_HEIGHT, 0, CHAIN_HEIGHT).fullmatch(out)
    finally:
        node.stop()

    files = []
    for skip in range(TRANSACTIONS):
        path = directory / f"tx{skip}"
        code, out, err = run(bin_dir / "vorn-devtx", "pay", node.chain, DEV_SEED, skip, 1000,
                             path)
        assert (code, err) == (0, "") and re.fullmatch("[0-9a-f]{128}\n", out)
        files.append(path)
    return node.chain, files


@pytest.fixture
def node_on_mined_chain(mined, start_node, tmp_path):
    chain = tmp_path / "chain"
    shutil.copyfile(mined[0], chain)
    return start_node(chain)


def test_mined_blocks_are_in_the_journal(mined, bin_dir, genesis):
    chain, _ = mined
    assert run(bin_dir / "vorn", "verify-local", chain) == (
        0, f"Verified height={CHAIN_HEIGHT} UTXOs={CHAIN_HEIGHT}\n", "")
    code, out, err = run(bin_dir / "vorn", "block", chain, 1)
    assert (code, err) == (0, "") and out.startswith("height=1 hash=")


def test_admitted_transaction_survives_a_restart(mined, node_on_mined_chain, network):
    node = node_on_mined_chain
    transaction = mined[1][0]
    assert node.submit(transaction) == (0, "Transaction admitted\n", "")
    code, out, err = node.status()
    assert (code, err) == (0, "")
    assert status_pattern(network, CHAIN_HEIGHT, 1, CHAIN_HEIGHT,
                          " peer_known=0 peer_verified=0 peer_discovery=off").fullmatch(out)
    encoded = transaction.read_bytes()
    pool = (b"P", (1).to_bytes(4, "little") + len(encoded).to_bytes(4, "little") + encoded)
    assert exchange(node.p2p_port, network, frame(network, b"P")) == pool

    node.stop()
    node.start()
    assert mempool_size(node) == 1
    assert exchange(node.p2p_port, network, frame(network, b"P")) == pool


def test_resubmitted_transaction_is_admitted_without_using_the_limit(
        mined, node_on_mined_chain, network):
    node = node_on_mined_chain
    transaction = mined[1][0]
    assert node.submit(transaction) == (0, "Transaction admitted\n", "")
    assert node.submit(transaction) == (0, "Transaction admitted\n", "")
    # Twice the admission bucket's size at once: a known transaction takes no token.
    request = frame(network, b"T", transaction.read_bytes())
    replies = []
    for _ in range(4):
        replies += exchange_batch([(node.p2p_port, request)] * 4, network)
    answered = [reply for reply in replies if reply is not None]
    assert len(answered) > 8
    assert set(answered) == {(b"T", b"")}
    assert mempool_size(node) == 1


def test_burst_of_new_transactions_meets_the_admission_limit(mined, node_on_mined_chain,
                                                            network):
    node = node_on_mined_chain
    files = mined[1]
    replies = {}
    for first in range(0, len(files), 4):
        batch = files[first:first + 4]
        answers = exchange_batch(
            [(node.p2p_port, frame(network, b"T", path.read_bytes())) for path in batch],
            network)
        replies.update(zip(batch, answers))
    answered = {path: reply for path, reply in replies.items() if reply is not None}
    assert set(answered.values()) <= {(b"T", b""), (b"E", ADMISSION_REFUSAL)}
    admitted = [path for path, reply in answered.items() if reply == (b"T", b"")]
    refused = [path for path, reply in answered.items() if reply == (b"E", ADMISSION_REFUSAL)]
    assert refused, "no submission met the admission limit"
    # The bucket starts with eight tokens.
    assert len(admitted) >= 8
    assert mempool_size(node) == len(admitted)

    # A refusal leaves no trace: the same transaction is admitted once tokens return.
    for _ in range(100):
        code, out, err = node.submit(refused[0])
        if code == 0:
            break
        assert (code, out, err) == (1, "", ADMISSION_REFUSAL.decode() + "\n")
        time.sleep(0.1)
    assert (code, out, err) == (0, "Transaction admitted\n", "")
    assert mempool_size(node) == len(admitted) + 1


def test_mempool_write_failure_stops_the_node(mined, node_on_mined_chain):
    node = node_on_mined_chain
    mempool_file = node.chain.with_name("chain.mempool")
    # A directory in the file's place makes the atomic replacement's rename fail.
    mempool_file.unlink()
    mempool_file.mkdir()
    assert node.submit(mined[1][0]) == (1, "", "network closed or timed out\n")
    assert node.wait_exit() == (
        1, "mempool durable storage failure; node stopped: atomic snapshot replacement\n")
    assert mempool_file.is_dir()
    assert list(node.chain.parent.glob("chain.mempool.tmp.*")) == []


def test_mainnet_node_refuses_to_mine_on_request(start_node, network, bin_dir, dev_address):
    if network != "mainnet":
        pytest.skip("the development network mines on request")
    node = start_node()
    assert node.mine(dev_address, 1) == (
        1, "", "mainnet uses continuous mining: start this node with --mine YOUR_ADDRESS\n")
    code, out, err = node.local_status()
    assert (code, err) == (0, "") and out.startswith("network=mainnet height=0 ")
