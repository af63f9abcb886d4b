"""A node whose pool is full of many-input payments goes on answering while it re-checks
that pool: when it starts on a saved full pool, and when a block from a peer leaves the
whole pool standing. Before, each re-admitted payment re-verified the pool before it, and
the loop stood still for seconds at a time."""

import pathlib
import time

import pytest

from node_harness import (DEV_SEED, LOOPBACK, NodeProcess, control_status, copy_chain, free_port,
                          run, slowest_status_until)

TRANSACTIONS = 64
INPUTS = 11
# The bound: a status request is answered within a second, whatever the pool holds.
ANSWER_LIMIT = 1.0
WAIT_LIMIT = 60


@pytest.fixture
def full_pool(bin_dir, network, tmp_path):
    """A chain whose dev key owns 704 coins, and a saved pool of 64 payments of 11 inputs."""
    if network != "local":
        pytest.skip("only the development network mines on request")
    chain = tmp_path / "fixture" / "chain"
    chain.parent.mkdir()
    code, out, err = run(bin_dir / "vorn-devpool", chain, DEV_SEED, TRANSACTIONS, INPUTS)
    assert (code, err) == (0, ""), err
    assert out == f"height=102 transactions={TRANSACTIONS} inputs={TRANSACTIONS * INPUTS}\n"
    return chain


def answers_until(node, genesis, done):
    """The slowest of back-to-back status answers until `done(fields)`."""
    return slowest_status_until(node, genesis, done, WAIT_LIMIT)


def time_to_first_answer(start_node, chain, genesis, extra_args=()):
    started = time.monotonic()
    node = start_node(chain, extra_args)
    control_status(node, genesis)
    return node, time.monotonic() - started


def pool_is_full(fields):
    return fields["mempool"] == str(TRANSACTIONS)


def test_a_saved_full_pool_is_reloaded_while_the_node_answers(full_pool, start_node, genesis,
                                                              tmp_path):
    _, without_pool = time_to_first_answer(
        start_node, copy_chain(full_pool, tmp_path / "empty", False), genesis)
    node, with_pool = time_to_first_answer(
        start_node, copy_chain(full_pool, tmp_path / "full", True), genesis)
    # The saved pool costs the start-up next to nothing: it is checked while the node
    # answers, and it all comes back.
    assert with_pool < without_pool + ANSWER_LIMIT, (with_pool, without_pool)
    assert answers_until(node, genesis, pool_is_full) < ANSWER_LIMIT
    # It waited for its signatures and came back whole, as the log says.
    log = pathlib.Path(f"{node.chain}.log").read_text()
    assert f" pool_readmitted mempool={TRANSACTIONS} dropped=0\n" in log, log


def test_a_block_that_leaves_a_full_pool_standing_is_taken_while_the_node_answers(
        full_pool, start_node, bin_dir, network, genesis, dev_address, tmp_path):
    # The peer's chain: one block more, mined while it knew no other node, so without the
    # pool's payments.
    peer_chain = copy_chain(full_pool, tmp_path / "peer", False)
    peer = NodeProcess(bin_dir, network, peer_chain).start()
    try:
        code, _, err = peer.mine(dev_address, 1)
        assert (code, err) == (0, ""), err
    finally:
        peer.stop()

    # The follower reloads its pool first: its peer is not up yet.
    port = free_port()
    follower = start_node(copy_chain(full_pool, tmp_path / "follower", True),
                          [f"{LOOPBACK}:{port}"])
    answers_until(follower, genesis, pool_is_full)
    peer = NodeProcess(bin_dir, network, peer_chain, p2p_port=port).start()
    try:
        slowest = answers_until(follower, genesis, lambda fields: fields["height"] == "103")
        slowest = max(slowest, answers_until(follower, genesis, pool_is_full))
    finally:
        peer.stop()
    assert slowest < ANSWER_LIMIT
