"""The chain's memory budgets as `serve` options: a node that may hold a single delta in
memory reads the older ones back from its state store, and a reorganisation whose fork point
lies below every delta it still holds lands where a full replay of its journal lands."""

from node_harness import NodeProcess
from test_network_sync import mine, peer_arg, same_chain, skip_unless_local, wait_for
from test_node_log import events
from test_state_store import replayed_fields, state_fields

ONE_DELTA = ("--max-delta-entries", "1")


def test_a_reorganisation_below_the_held_deltas_agrees_with_a_full_replay(
        bin_dir, network, dev_address, tmp_path):
    skip_unless_local(network)
    small = NodeProcess(bin_dir, network, tmp_path / "small" / "chain", extra_args=ONE_DELTA)
    other = NodeProcess(bin_dir, network, tmp_path / "other" / "chain")
    (tmp_path / "small").mkdir()
    (tmp_path / "other").mkdir()
    try:
        small.start()
        mine(small, dev_address, 3)
        small.stop()
        other.start()
        mine(other, dev_address, 6)

        # Restarted from its store, the node holds none of its three blocks' deltas; the
        # heavier branch forks at genesis, below all of them.
        small.extra_args = [*ONE_DELTA, peer_arg(other)]
        small.start()
        wait_for(lambda: same_chain(small, other), what="the switch to the heavier branch")
        switched = state_fields(small)
        assert switched["height"] == "6"
    finally:
        small.stop()
        other.stop()
    rebuilds = len(events(small.chain, "state_rebuild"))
    assert replayed_fields(bin_dir, small.chain, tmp_path / "replayed") == switched

    # The store the small node kept through the switch agrees too.
    try:
        small.extra_args = list(ONE_DELTA)
        small.start()
        assert state_fields(small) == switched
    finally:
        small.stop()
    assert len(events(small.chain, "state_rebuild")) == rebuilds

