"""The node's event log beside its chain: what a mined block, a submitted and a refused
transaction, a peer's blocks and a reorganisation write there, rotation at the size limit, and
a log that cannot be written, which changes nothing else."""

import re

import pytest

from node_harness import DEV_SEED, LOOPBACK, run
from test_network_sync import mine, peer_arg, same_chain, skip_unless_local, status_fields, \
    wait_for

# Kept in step with the node's rotation limit.
ROTATION_BYTES = 8 << 20
TIMESTAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"


def log_lines(chain):
    path = chain.parent / f"{chain.name}.log"
    return path.read_text().splitlines() if path.exists() else []


def events(chain, name):
    """The fields of every `name` line, in order."""
    found = []
    for line in log_lines(chain):
        match = re.fullmatch(rf"({TIMESTAMP}) (\w+)((?: \w+=(?:\"[^\"]*\"|\S+))*)", line)
        assert match, f"malformed log line {line!r}"
        if match.group(2) == name:
            found.append({k: v.strip('"') for k, v in
                          re.findall(r"(\w+)=(\"[^\"]*\"|\S+)", match.group(3))})
    return found


def wait_for_event(chain, name, predicate=lambda fields: True, what=None):
    return wait_for(lambda: [f for f in events(chain, name) if predicate(f)],
                    what=what or f"a {name} line")


def test_start_a_refused_transaction_and_the_stop_are_logged(start_node, tmp_path, network):
    node = start_node()
    garbage = tmp_path / "garbage"
    garbage.write_bytes(b"\x01\x02\x03")
    code, out, err = node.submit(garbage)
    assert code == 1 and out == ""
    node.stop()

    (startup,) = events(node.chain, "startup")
    assert startup["network"] == network
    assert startup["height"] == "0"
    assert startup["p2p"] == f"{LOOPBACK}:{node.p2p_port}"
    assert int(startup["load_ms"]) >= 0
    (refused,) = events(node.chain, "tx_refused")
    assert refused == {"bytes": "3", "source": "submitted", "reason": err.removesuffix("\n")}
    (stopped,) = events(node.chain, "stopped")
    assert stopped["reason"] == "stop signal"
    # Started without peers or discovery, the node says once that it is alone.
    (alone,) = events(node.chain, "no_peers")
    assert alone["reason"].startswith("no peers and discovery off")
    follower = start_node(tmp_path / "follower", [f"{LOOPBACK}:{node.p2p_port}"])
    follower.stop()
    assert events(follower.chain, "no_peers") == []


def test_mined_blocks_and_a_submitted_payment_are_logged(start_node, network, dev_address,
                                                         bin_dir, tmp_path):
    skip_unless_local(network)
    node = start_node(extra_args=["--mine", dev_address, "--mining-mode", "low"])
    (mined,) = wait_for_event(node.chain, "block_accepted", lambda f: f["height"] == "1")
    assert mined["source"] == "mined" and mined["txs"] == "1" and mined["branch"] == "active"
    assert re.fullmatch(r"\d+(\.\d+)? [kMGT]?H/s", mined["hash_rate"]), mined["hash_rate"]
    node.stop()

    node = start_node(node.chain)
    mine(node, dev_address, 100)
    height = int(status_fields(node)["height"])
    requested = [f for f in events(node.chain, "block_accepted")
                 if f["source"] == "mine_request"]
    assert [int(f["height"]) for f in requested] == list(range(height - 99, height + 1))
    assert requested[-1]["id"] == status_fields(node)["tip"][:16]

    payment = tmp_path / "payment"
    code, _, err = run(bin_dir / "vorn-devtx", "pay", node.chain, DEV_SEED, 0, 1000, payment)
    assert code == 0, err
    assert node.submit(payment) == (0, "Transaction admitted\n", "")
    code, txid, err = run(bin_dir / "vorn-wallet", "payment-status", node.chain, payment)
    (admitted,) = events(node.chain, "tx_admitted")
    assert admitted["source"] == "submitted" and admitted["mempool"] == "1"
    assert txid.startswith(f"unconfirmed txid={admitted['txid']}")
    # The same payment again is no news.
    assert node.submit(payment) == (0, "Transaction admitted\n", "")
    assert len(events(node.chain, "tx_admitted")) == 1


def test_blocks_from_a_peer_and_a_reorganisation_are_logged(start_node, network, dev_address,
                                                            bin_dir, tmp_path):
    skip_unless_local(network)
    left = start_node(tmp_path / "left")
    mine(left, dev_address, 101)
    right = start_node(tmp_path / "right", [peer_arg(left)])
    wait_for(lambda: same_chain(left, right), what="a shared base")
    from_peer = events(right.chain, "block_accepted")
    assert len(from_peer) == 101
    assert all(f["source"] == "peer" and f["peer"] == peer_arg(left) for f in from_peer)
    (up,) = events(right.chain, "peer_up")
    assert up["peer"] == peer_arg(left)
    right.stop()
    left.stop()

    left = start_node(left.chain)
    right = start_node(right.chain)
    payment = tmp_path / "payment"
    code, _, err = run(bin_dir / "vorn-devtx", "pay", left.chain, DEV_SEED, 0, 1000, payment)
    assert code == 0, err
    assert left.submit(payment) == (0, "Transaction admitted\n", "")
    mine(left, dev_address, 1)
    old_tip = status_fields(left)["tip"]
    mine(right, dev_address, 3)
    new_tip = status_fields(right)["tip"]

    left.stop()
    left = start_node(left.chain, [peer_arg(right)])
    wait_for(lambda: status_fields(left)["mempool"] == "1", what="the payment back in the pool")
    (reorganisation,) = events(left.chain, "reorganisation")
    assert reorganisation == {"old_tip": old_tip[:16], "old_height": "102",
                              "new_tip": new_tip[:16], "new_height": "104",
                              "fork_height": "101", "depth": "1", "returned_txs": "1"}

    # The payment back in the pool is mined; a follower tells it with its two transactions.
    mine(left, dev_address, 1)
    right.stop()
    right = start_node(right.chain, [peer_arg(left)])
    wait_for(lambda: same_chain(left, right), what="the block with the payment")
    (paid,) = [f for f in events(right.chain, "block_accepted") if f["height"] == "105"]
    assert paid["source"] == "peer" and paid["txs"] == "2"


def test_a_full_log_moves_aside_and_a_new_one_starts(start_node, tmp_path):
    chain = tmp_path / "chain"
    old = b"x" * (ROTATION_BYTES - 10) + b"\n"
    (tmp_path / "chain.log").write_bytes(old)
    (tmp_path / "chain.log.1").write_bytes(b"older still\n")
    node = start_node(chain)
    node.stop()
    assert (tmp_path / "chain.log.1").read_bytes() == old
    lines = log_lines(chain)
    assert re.match(rf"{TIMESTAMP} startup ", lines[0])
    assert re.match(rf"{TIMESTAMP} stopped ", lines[-1])


def test_a_log_that_cannot_be_opened_changes_nothing_else(start_node, tmp_path, network):
    (tmp_path / "chain.log").mkdir()
    node = start_node()
    code, out, err = node.status()
    assert code == 0 and out.startswith(f"network={network} height=0 ")
    node.process.terminate()
    code, err = node.wait_exit()
    assert (code, err) == (0, f"Node log off: cannot open {tmp_path}/chain.log\n")
