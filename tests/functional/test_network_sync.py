"""Several real nodes on loopback: the port-announcing mesh, catching up in batches, the pool
relayed between nodes, a reorganisation across nodes, back-off from a dead peer and peers that
answer with nonsense. Waits poll the nodes' status within bounded time-outs."""

import hashlib
import re
import socket
import struct
import threading
import time

import pytest

from node_harness import (DEV_SEED, HEADER_BYTES, LOOPBACK, NETWORK_BYTES, NodeProcess,
                          receive_exactly, exchange, frame, run)

SYNC_TIMEOUT = 60
# version (4), network (4), height (8), previous block id (64), then the merkle root.
MERKLE_ROOT_OFFSET = 80
# A block's encoding starts with its header, whose id is SHA3-512 of "VORN/pow/1" and it.
HEADER_BYTES_OF_BLOCK = 224


def status_fields(node):
    code, out, err = node.status()
    assert (code, err) == (0, ""), err
    return dict(re.findall(r"(\w+)=(\S+)", out))


def wait_for(condition, timeout=SYNC_TIMEOUT, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.2)
    raise AssertionError(f"{what} not reached within {timeout} s")


def peer_arg(node):
    return f"{LOOPBACK}:{node.p2p_port}"


def same_chain(a, b):
    fields_a, fields_b = status_fields(a), status_fields(b)
    keys = ("height", "tip", "utxos", "utxo_hash")
    return all(fields_a[k] == fields_b[k] for k in keys)


def mine(node, address, count):
    while count > 0:
        step = min(count, 100)
        code, out, err = node.mine(address, step)
        assert (code, err) == (0, ""), err
        count -= step


def skip_unless_local(network):
    if network != "local":
        pytest.skip("only the development network mines on request")


def test_mesh_nodes_learn_each_other_and_a_third_learns_the_rest(start_node, tmp_path):
    first = start_node(tmp_path / "first")
    second = start_node(tmp_path / "second", [peer_arg(first)])
    wait_for(lambda: status_fields(first)["peer_known"] == "1", what="first learns second")
    assert status_fields(second)["peer_known"] == "1"

    third = start_node(tmp_path / "third", [peer_arg(second)])
    for node in (first, second, third):
        wait_for(lambda: status_fields(node)["peer_known"] == "2", what="a mesh of three")
    fields = status_fields(third)
    assert (fields["peer_verified"], fields["peer_discovery"]) == ("0", "off")


def test_follower_catches_up_keeps_its_chain_and_receives_the_pool(
        start_node, network, dev_address, bin_dir, tmp_path):
    skip_unless_local(network)
    source = start_node(tmp_path / "source")
    mine(source, dev_address, 200)
    follower = start_node(tmp_path / "follower", [peer_arg(source)])
    wait_for(lambda: same_chain(source, follower), what="the follower at the source's tip")
    caught_up = status_fields(follower)
    assert caught_up["height"] == "200"

    # Restarted alone, the follower still has the chain it stored.
    follower.stop()
    alone = start_node(follower.chain)
    fields = status_fields(alone)
    assert {k: fields[k] for k in ("height", "tip", "utxo_hash")} == \
        {k: caught_up[k] for k in ("height", "tip", "utxo_hash")}
    alone.stop()

    follower = start_node(follower.chain, [peer_arg(source)])
    payment = tmp_path / "payment"
    code, out, err = run(bin_dir / "vorn-devtx", "pay", source.chain, DEV_SEED, 0, 1000, payment)
    assert code == 0, err
    assert source.submit(payment) == (0, "Transaction admitted\n", "")
    wait_for(lambda: status_fields(follower)["mempool"] == "1", what="the payment relayed")


def test_reorganisation_across_nodes_returns_abandoned_payments(
        start_node, network, dev_address, bin_dir, tmp_path):
    skip_unless_local(network)
    left = start_node(tmp_path / "left")
    mine(left, dev_address, 101)
    right = start_node(tmp_path / "right", [peer_arg(left)])
    wait_for(lambda: same_chain(left, right), what="a shared base")
    right.stop()
    left.stop()

    # Apart: the left branch confirms a payment, the right one grows longer.
    left = start_node(left.chain)
    right = start_node(right.chain)
    payment = tmp_path / "payment"
    code, out, err = run(bin_dir / "vorn-devtx", "pay", left.chain, DEV_SEED, 0, 1000, payment)
    assert code == 0, err
    assert left.submit(payment) == (0, "Transaction admitted\n", "")
    mine(left, dev_address, 1)
    assert status_fields(left)["mempool"] == "0"
    mine(right, dev_address, 3)
    right_tip = status_fields(right)["tip"]

    left.stop()
    left = start_node(left.chain, [peer_arg(right)])
    wait_for(lambda: same_chain(left, right), what="both on the longer branch")
    assert status_fields(left)["tip"] == right_tip
    wait_for(lambda: status_fields(left)["mempool"] == "1", what="the payment back in the pool")


class RecordingPeer:
    """A listener on loopback that answers each request as the test's `reply` function says
    (None: never), noting when each blocks request arrives; without `reply` it closes every
    connection at once and notes when each arrives. `reply` gets the command, and with
    `with_payload` the request's payload too."""

    def __init__(self, network, reply=None, port=0, with_payload=False):
        self.network = network
        self.reply = reply
        self.with_payload = with_payload
        self.arrivals = []
        self.listener = socket.create_server((LOOPBACK, port))
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.open = []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopping.is_set():
            try:
                connection, _ = self.listener.accept()
            except (socket.timeout, OSError):
                continue
            self.open.append(connection)
            if self.reply is None:
                self.arrivals.append(time.monotonic())
                connection.close()
                continue
            try:
                connection.settimeout(5)
                header = receive_exactly(connection, HEADER_BYTES, time.monotonic() + 5)
                length = struct.unpack("<I", header[9:13])[0]
                payload = receive_exactly(connection, length, time.monotonic() + 5)
                if header[8:9] == b"B":
                    self.arrivals.append(time.monotonic())
                answer = (self.reply(header[8:9], payload) if self.with_payload
                          else self.reply(header[8:9]))
                if answer is not None:
                    connection.sendall(answer)
                    connection.close()
            except OSError:
                connection.close()

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=5)
        self.listener.close()
        for connection in self.open:
            connection.close()


@pytest.fixture
def recording_peers():
    started = []

    def start(*args, **kwargs):
        peer = RecordingPeer(*args, **kwargs)
        started.append(peer)
        return peer

    yield start
    for peer in started:
        peer.stop()


def test_a_dead_peer_is_retried_with_growing_waits_and_sync_resumes(
        start_node, recording_peers, network, dev_address, bin_dir, tmp_path):
    skip_unless_local(network)
    dead = recording_peers(network)
    follower = start_node(tmp_path / "follower", [f"{LOOPBACK}:{dead.port}"])
    wait_for(lambda: len(dead.arrivals) >= 3, timeout=30, what="three attempts")
    gaps = [b - a for a, b in zip(dead.arrivals, dead.arrivals[1:])]
    # Waits of 2 s, then 4 s, after the first and second failure.
    assert gaps[0] >= 1.9 and gaps[1] >= 3.9, gaps
    assert status_fields(follower)["peer_known"] == "1"
    port = dead.port
    dead.stop()

    source = NodeProcess(bin_dir, network, tmp_path / "source", p2p_port=port).start()
    try:
        mine(source, dev_address, 5)
        wait_for(lambda: same_chain(source, follower), timeout=30, what="sync resumed")
    finally:
        source.stop()


def hostile_replies(network, genesis_hex, honest):
    """Replies to `B` that a node must refuse, keyed by name."""
    def reply_frame(command, payload, length=None):
        return frame(network, command, payload, length=length)

    # The honest node's first block with one byte of its header's merkle root changed: a new
    # block id, and a block that fails validation.
    command, batch = exchange(honest.p2p_port, network,
                              frame(network, b"B", struct.pack("<I", 1) +
                                    bytes.fromhex(genesis_hex)))
    assert command == b"B"
    length = struct.unpack("<I", batch[4:8])[0]
    block = bytearray(batch[8:8 + length])
    block[MERKLE_ROOT_OFFSET] ^= 1
    forged = struct.pack("<II", 1, len(block)) + bytes(block)
    def forged_blocks(cmd):
        # Pool and port replies are well formed, so the exchange reaches the blocks.
        return reply_frame(cmd, forged if cmd == b"B" else struct.pack("<I", 0))

    return {
        "invalid block": forged_blocks,
        "oversized reply": lambda cmd: reply_frame(cmd, b"", length=4_004_097),
        "truncated reply": lambda cmd: reply_frame(cmd, b"\x01\x00\x00", length=100),
        "no reply": lambda cmd: None,
    }


@pytest.mark.parametrize("behaviour",
                         ["invalid block", "oversized reply", "truncated reply", "no reply"])
def test_a_hostile_peer_counts_as_a_failure_and_changes_nothing(
        start_node, recording_peers, network, dev_address, genesis, tmp_path, behaviour):
    skip_unless_local(network)
    node = start_node(tmp_path / "node")
    mine(node, dev_address, 3)
    before = status_fields(node)
    replies = hostile_replies(network, genesis, node)
    hostile = recording_peers(network, replies[behaviour])

    node.stop()
    node = start_node(node.chain, [f"{LOOPBACK}:{hostile.port}"])
    wait_for(lambda: len(hostile.arrivals) >= 2, timeout=30, what="a retry")
    gap = hostile.arrivals[1] - hostile.arrivals[0]
    # A success would bring the peer back after 500 ms; a failure waits 2 s (after the
    # 1.5-second receive time-out when the peer stays silent).
    assert gap >= (3.4 if behaviour == "no reply" else 1.9), gap
    after = status_fields(node)
    assert {k: after[k] for k in ("height", "tip", "utxo_hash")} == \
        {k: before[k] for k in ("height", "tip", "utxo_hash")}
    assert node.running()


class HostileBranch:
    """A peer serving a branch forked from genesis (vorn-devbranch) as an honest peer serves
    its chain: the blocks after the first id of the locator that it knows, within one frame,
    and the rest of every exchange empty."""

    def __init__(self, network, bin_dir, path, count, outputs):
        code, out, err = run(bin_dir / "vorn-devbranch", count, outputs, path)
        assert code == 0, err
        data, self.records = path.read_bytes(), []
        while data:
            length = struct.unpack("<I", data[:4])[0]
            self.records.append(data[:4 + length])
            data = data[4 + length:]
        self.ids = [hashlib.sha3_512(b"VORN/pow/1" + r[4:4 + HEADER_BYTES_OF_BLOCK]).digest()
                    for r in self.records]
        self.network = network
        # Blocks requests whose first id the branch knows is its last block: a node holding
        # the whole branch asks so.
        self.asked_from_the_end = 0
        # Until the test sets it, the peer has no blocks to offer.
        self.serving = threading.Event()

    def reply(self, command, payload):
        if command != b"B" or not self.serving.is_set():
            return frame(self.network, command, struct.pack("<I", 0))
        count = struct.unpack("<I", payload[:4])[0]
        locator = [payload[4 + 64 * i:68 + 64 * i] for i in range(count)]
        start = 0
        for id in locator:
            if id in self.ids:
                start = self.ids.index(id) + 1
                break
        if start == len(self.ids):
            self.asked_from_the_end += 1
        batch = []
        for record in self.records[start:start + 32]:
            if sum(map(len, batch)) + len(record) > 4_000_000:
                break
            batch.append(record)
        return frame(self.network, b"B", struct.pack("<I", len(batch)) + b"".join(batch))


def test_a_branch_that_cannot_win_neither_stops_sync_nor_is_stored(
        start_node, recording_peers, network, dev_address, bin_dir, tmp_path):
    skip_unless_local(network)
    # 101 blocks of 10,000 coins each: more coins than the node keeps changes for, so a node
    # that stored them would run out of room for the honest chain.
    branch = HostileBranch(network, bin_dir, tmp_path / "branch", 101, 10_000)
    hostile = recording_peers(network, branch.reply, with_payload=True)
    honest = start_node(tmp_path / "honest")
    mine(honest, dev_address, 120)
    peers = [peer_arg(honest), f"{LOOPBACK}:{hostile.port}"]
    node = start_node(tmp_path / "node", peers)
    wait_for(lambda: same_chain(honest, node), what="the honest chain")
    # Offered once the node is on the honest chain, the branch never has more work than its
    # tip. The honest node learns the hostile peer from this one and is fed the branch too.
    branch.serving.set()
    wait_for(lambda: branch.asked_from_the_end >= 3, what="the whole branch sent")

    mine(honest, dev_address, 5)
    wait_for(lambda: same_chain(honest, node), what="the honest chain after the branch")
    code, out, err = node.mine(dev_address, 1)
    assert (code, err) == (0, ""), err
    wait_for(lambda: same_chain(honest, node), what="the honest node takes the mined block")
    # 126 honest blocks of one coin each, and nothing of the branch's 40 MB.
    assert node.chain.stat().st_size < 1_000_000

    node.stop()
    node = start_node(node.chain, peers)
    mine(honest, dev_address, 1)
    wait_for(lambda: same_chain(honest, node), what="the honest chain after a restart")
    log = node.chain.with_name(node.chain.name + ".log").read_text()
    assert "budget" not in log


def test_after_a_partition_both_nodes_converge_on_the_branch_with_more_work(
        start_node, network, dev_address, tmp_path):
    skip_unless_local(network)
    lighter = start_node(tmp_path / "lighter")
    heavier = start_node(tmp_path / "heavier")
    mine(lighter, dev_address, 200)
    mine(heavier, dev_address, 210)
    heavier_tip = status_fields(heavier)["tip"]
    lighter.stop()
    heavier.stop()

    lighter = start_node(lighter.chain, [peer_arg(heavier)])
    heavier = start_node(heavier.chain, [peer_arg(lighter)])
    wait_for(lambda: same_chain(lighter, heavier), what="one chain")
    assert status_fields(lighter)["tip"] == heavier_tip
