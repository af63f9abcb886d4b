"""Peers that try to cut a node off or to crowd it out, written here as the test's own
sockets: one address announcing port after port to fill the peer store, a store full of
peers that are gone, followers competing for one serving node's reads, and a peer that sends
the same known blocks whatever it is asked. Everything runs on loopback."""

import hashlib
import re
import selectors
import socket
import struct
import threading
import time

import pytest

from node_harness import (HEADER_BYTES, LOOPBACK, NETWORK_BYTES, NodeProcess, exchange, frame,
                          free_port, receive_exactly)
from test_network_sync import (mine, peer_arg, recording_peers, same_chain, skip_unless_local,
                               status_fields, wait_for)

__all__ = ["recording_peers"]  # the fixture, for pytest

STORE_HEADER = 81  # magic through count
STORE_CAPACITY = 64
# Five failures of a dead peer take 30 s of back-off at least; the scheduling adds little.
EVICTION_TIMEOUT = 120


def loopback_address():
    return struct.pack("<I", 0x7F000001)


def peer_list(ports):
    return struct.pack("<I", len(ports)) + b"".join(loopback_address() + struct.pack("<I", p)
                                                    for p in ports)


def store_file(network, genesis_hex, ports):
    """A loopback-scope peer store listing `ports` on 127.0.0.1, all verified."""
    content = (b"VRPR" + bytes([1]) + NETWORK_BYTES[network] + struct.pack("<I", 0) +
               bytes.fromhex(genesis_hex) + peer_list(ports)[:4] +
               b"".join(loopback_address() + struct.pack("<I", p) for p in ports))
    return content + hashlib.sha3_512(content).digest()


def stored_count(path):
    return struct.unpack("<I", path.read_bytes()[STORE_HEADER - 4:STORE_HEADER])[0]


def control_fields(node):
    """The status through the control port, which the read rate limit leaves alone."""
    code, out, err = node.local_status()
    assert (code, err) == (0, ""), err
    return dict(re.findall(r"(\w+)=(\S+)", out))


def log_events(node):
    log = node.chain.with_name(node.chain.name + ".log")
    return [line.split()[1] for line in log.read_text().splitlines()] if log.exists() else []


class DiscoveringNode(NodeProcess):
    """A node in loopback discovery: bound to 127.0.0.1 (or `bind`) with --discover."""

    def __init__(self, bin_dir, network, chain, peers=(), bind=LOOPBACK, p2p_port=None):
        super().__init__(bin_dir, network, chain, ["--bind", bind, "--discover", *peers],
                         p2p_port)
        self.bind = bind

    def expected_banner(self):
        return (super().expected_banner().replace("discovery off", "discovery on")
                .replace(f"P2P {LOOPBACK}:", f"P2P {self.bind}:"))

    @property
    def store(self):
        return self.chain.with_name(self.chain.name + ".peers-loopback")


@pytest.fixture
def start_discovering(bin_dir, network):
    started = []

    def start(chain, peers=()):
        node = DiscoveringNode(bin_dir, network, chain, peers)
        started.append(node)
        return node.start()

    yield start
    for node in started:
        node.stop()


class TipPeers:
    """Listeners on many loopback ports that answer every request as a node at genesis with
    nothing to share would: no blocks, no pool, no ports, no discovery."""

    def __init__(self, network, count):
        self.network = network
        self.selector = selectors.DefaultSelector()
        self.listeners = []
        for _ in range(count):
            listener = socket.create_server((LOOPBACK, 0))
            listener.setblocking(False)
            self.selector.register(listener, selectors.EVENT_READ)
            self.listeners.append(listener)
        self.ports = [listener.getsockname()[1] for listener in self.listeners]
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _answer(self, connection):
        with connection:
            connection.setblocking(True)
            connection.settimeout(5)
            try:
                header = receive_exactly(connection, HEADER_BYTES, time.monotonic() + 5)
                length = struct.unpack("<I", header[9:13])[0]
                receive_exactly(connection, length, time.monotonic() + 5)
                command = header[8:9]
                if command == b"D":
                    connection.sendall(frame(self.network, b"E", b"peer discovery disabled"))
                else:
                    # An empty batch, pool or port list is a count of zero.
                    connection.sendall(frame(self.network, command, struct.pack("<I", 0)))
            except OSError:
                pass

    def _serve(self):
        while not self.stopping.is_set():
            for key, _ in self.selector.select(timeout=0.2):
                try:
                    connection, _ = key.fileobj.accept()
                except OSError:
                    continue
                self._answer(connection)

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=5)
        for listener in self.listeners:
            listener.close()


def node_with_blocks(start_node, network, dev_address, chain):
    """A development-network node on `chain` with 40 blocks mined to `dev_address`."""
    skip_unless_local(network)
    node = start_node(chain)
    mine(node, dev_address, 40)
    return node


def test_one_address_announcing_its_ports_places_eight_peers_at_most(
        start_discovering, network, tmp_path):
    node = start_discovering(tmp_path / "node")
    hostile = TipPeers(network, 63)
    try:
        for port in hostile.ports:
            # A connection the node turns away at admission (its per-source and rate limits,
            # which a slow pass of its loop can hold for a moment) is asked again: what is
            # tested is how many entries one source places, not how fast it may ask.
            request = frame(network, b"D", peer_list([port]))
            reply = wait_for(lambda: exchange(node.p2p_port, network, request),
                             what="a discovery reply")
            assert reply[0] == b"D", reply
        # They answer as peers do, so those the node took become verified.
        wait_for(lambda: int(status_fields(node)["peer_verified"]) >= 8, what="eight verified")
        time.sleep(1)
        fields = status_fields(node)
        assert (fields["peer_known"], fields["peer_verified"]) == ("8", "8")
        assert stored_count(node.store) == 8
    finally:
        hostile.stop()


def test_a_configured_peer_is_followed_whatever_the_store_holds_and_dead_peers_go(
        start_node, start_discovering, network, dev_address, genesis, tmp_path):
    honest = node_with_blocks(start_node, network, dev_address, tmp_path / "honest")
    # A store filled with peers that have all gone, as a hostile seed left it.
    dead = set()
    while len(dead) < STORE_CAPACITY:
        dead.add(free_port())
    chain = tmp_path / "node"
    chain.with_name("node.peers-loopback").write_bytes(store_file(network, genesis, sorted(dead)))

    node = start_discovering(chain, [peer_arg(honest)])
    wait_for(lambda: same_chain(honest, node), what="the configured peer followed")
    assert "peer_not_stored" not in log_events(node)
    # The dead peers go once they have failed long enough while the honest one answers, and
    # they do not come back with the next start.
    wait_for(lambda: status_fields(node)["peer_known"] == "1", timeout=EVICTION_TIMEOUT,
             what="the dead peers dropped")
    assert stored_count(node.store) == 1
    node.stop()
    node = start_discovering(chain)
    assert status_fields(node)["peer_known"] == "1"


def test_followers_competing_for_one_node_see_refusals_as_back_pressure(
        start_node, network, dev_address, tmp_path):
    skip_unless_local(network)
    source = start_node(tmp_path / "source")
    mine(source, dev_address, 1500)
    followers = [start_node(tmp_path / name, [peer_arg(source)]) for name in ("one", "two")]

    # A client asking for the source's status five times a second.
    stop = threading.Event()

    def poll():
        request = frame(network, b"S")
        while not stop.wait(0.2):
            try:
                exchange(source.p2p_port, network, request, timeout=5)
            except OSError:
                pass

    poller = threading.Thread(target=poll, daemon=True)
    poller.start()
    try:
        tip = control_fields(source)["tip"]
        for follower in followers:
            wait_for(lambda: control_fields(follower)["tip"] == tip, timeout=120,
                     what="the follower at the source's tip")
    finally:
        stop.set()
        poller.join(timeout=10)
    for follower in followers:
        events = log_events(follower)
        assert "peer_lost" not in events and "peer_backoff" not in events, \
            [e for e in events if e.startswith("peer_")]


def test_a_configured_peer_the_store_cannot_hold_is_logged(bin_dir, network, tmp_path):
    # Bound to 127.0.0.2, the node is still itself at 127.0.0.1 on its port.
    port = free_port()
    node = DiscoveringNode(bin_dir, network, tmp_path / "node", [f"{LOOPBACK}:{port}"],
                           bind="127.0.0.2", p2p_port=port)
    try:
        node.start()
        log = node.chain.with_name("node.log").read_text()
        assert (f'peer_not_stored peer={LOOPBACK}:{port} '
                f'reason="one of this node\'s own endpoints"') in log, log
    finally:
        node.stop()


def test_a_peer_sending_the_same_known_blocks_is_not_asked_again_at_once(
        start_node, recording_peers, network, dev_address, genesis, tmp_path):
    node = node_with_blocks(start_node, network, dev_address, tmp_path / "node")
    command, batch = exchange(node.p2p_port, network,
                              frame(network, b"B", struct.pack("<I", 1) +
                                    bytes.fromhex(genesis)))
    assert command == b"B" and struct.unpack("<I", batch[:4])[0] == 32

    def same_batch(command):
        return frame(network, command, batch if command == b"B" else struct.pack("<I", 0))

    repeater = recording_peers(network, same_batch)
    node.stop()
    node = start_node(node.chain, [f"{LOOPBACK}:{repeater.port}"])
    wait_for(lambda: len(repeater.arrivals) >= 1, timeout=30, what="a first request")
    time.sleep(5)
    asked = [t for t in repeater.arrivals if t - repeater.arrivals[0] < 5]
    # The schedule asks about twice a second; asking again after every batch would be
    # many times that.
    assert len(asked) <= 12, len(asked)
    assert status_fields(node)["height"] == "40"
