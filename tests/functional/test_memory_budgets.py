"""The chain's memory budgets as `serve` options: a node that may hold a single index entry,
delta and coin in memory reads the others back from its state store, a reorganisation whose
fork point lies below everything it still holds lands where a full replay of its journal
lands, with the same UTXO count and hash, and a fresh node catches up from it."""

from node_harness import NodeProcess
from test_network_sync import mine, peer_arg, same_chain, skip_unless_local, wait_for
from test_node_log import events
from test_state_store import replayed_fields, state_fields

# Below what a single block changes: neither budget may refuse a block of the best chain.
TINY_BUDGETS = ("--max-index-entries", "1", "--max-delta-entries", "1", "--max-active-utxos", "1")


def test_a_reorganisation_below_the_held_deltas_agrees_with_a_full_replay(
        bin_dir, network, dev_address, tmp_path):
    skip_unless_local(network)
    small = NodeProcess(bin_dir, network, tmp_path / "small" / "chain", extra_args=TINY_BUDGETS)
    other = NodeProcess(bin_dir, network, tmp_path / "other" / "chain")
    (tmp_path / "small").mkdir()
    (tmp_path / "other").mkdir()
    try:
        small.start()
        mine(small, dev_address, 3)
        small.stop()
        other.start()
        # More than one batch, so that catching up takes several locators.
        mine(other, dev_address, 40)

        # Restarted from its store, the node holds none of its three blocks' entries, deltas
        # nor coins; the heavier branch forks at genesis, below all of them.
        small.extra_args = [*TINY_BUDGETS, peer_arg(other)]
        small.start()
        wait_for(lambda: same_chain(small, other), what="the switch to the heavier branch")
        switched = state_fields(small)
        assert switched["height"] == "40"
    finally:
        small.stop()
        other.stop()
    rebuilds = len(events(small.chain, "state_rebuild"))
    assert replayed_fields(bin_dir, small.chain, tmp_path / "replayed") == switched

    # The store the small node kept through the switch agrees too, and a fresh node catches
    # up from it: locators and batches found through the active chain it reads back.
    fresh = NodeProcess(bin_dir, network, tmp_path / "fresh" / "chain")
    (tmp_path / "fresh").mkdir()
    try:
        small.extra_args = list(TINY_BUDGETS)
        small.start()
        assert state_fields(small) == switched
        fresh.extra_args = [peer_arg(small)]
        fresh.start()
        wait_for(lambda: same_chain(fresh, small), what="the fresh node's catch-up")
    finally:
        fresh.stop()
        small.stop()
    assert len(events(small.chain, "state_rebuild")) == rebuilds

