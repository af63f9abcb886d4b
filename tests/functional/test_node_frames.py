"""The node's side of the wire: request frames it refuses, silent clients, and the
authenticated control channel, spoken with raw frames."""

import os
import shutil
import struct
import time

import pytest

from node_harness import (NodeProcess, assert_closed, connect, exchange, frame, read_reply,
                          seal)

OTHER_NETWORK_BYTES = {"mainnet": b"1RRV", "local": b"2MRV"}
NOT_PERMITTED = "command not permitted on this endpoint"
LENGTH_RULE = "request length invalid for command"
AUTH_FAILED = b"control authentication failed"
EXPIRED = b"control request expired or clock skew"


@pytest.fixture(scope="module")
def node(bin_dir, network, tmp_path_factory):
    node = NodeProcess(bin_dir, network, tmp_path_factory.mktemp("frames") / "chain")
    try:
        yield node.start()
    finally:
        node.stop()


def port_of(node, endpoint):
    return node.p2p_port if endpoint == "p2p" else node.control_port


# Refused frames are sent as their header alone: the node decides before reading a payload
# byte, and unread bytes would turn its close into a reset that can swallow the reply.
REFUSED_FRAMES = [
    ("p2p", lambda n: frame(n, b"S", magic=b"XXXX"), "wrong network"),
    ("p2p", lambda n: frame(n, b"S", magic=OTHER_NETWORK_BYTES[n]), "wrong network"),
    ("control", lambda n: frame(n, b"S", length=72, magic=OTHER_NETWORK_BYTES[n]),
     "wrong network"),
    ("p2p", lambda n: b"GET / HTTP/1.", "wrong network"),
    ("p2p", lambda n: frame(n, b"S", magic=b"XXXX", version=2), "wrong network"),
    ("p2p", lambda n: frame(n, b"S", version=2), "wrong wire version"),
    ("control", lambda n: frame(n, b"S", length=72, version=0), "wrong wire version"),
    ("p2p", lambda n: frame(n, b"M", length=108), NOT_PERMITTED),
    ("p2p", lambda n: frame(n, b"M", length=4_004_097), NOT_PERMITTED),
    ("p2p", lambda n: frame(n, b"E"), NOT_PERMITTED),
    ("p2p", lambda n: frame(n, b"Z"), NOT_PERMITTED),
    ("p2p", lambda n: frame(n, b"s"), NOT_PERMITTED),
    ("control", lambda n: frame(n, b"B", length=68), NOT_PERMITTED),
    ("control", lambda n: frame(n, b"T"), NOT_PERMITTED),
    ("p2p", lambda n: frame(n, b"T", length=4_004_097), "network length limit"),
    ("control", lambda n: frame(n, b"S", length=4_004_097), "network length limit"),
    ("p2p", lambda n: frame(n, b"T", length=4_004_096), LENGTH_RULE),
    ("p2p", lambda n: frame(n, b"T", length=65_537), LENGTH_RULE),
    ("p2p", lambda n: frame(n, b"S", length=1), LENGTH_RULE),
    ("p2p", lambda n: frame(n, b"S", length=72), LENGTH_RULE),
    ("control", lambda n: frame(n, b"S"), LENGTH_RULE),
    ("control", lambda n: frame(n, b"S", length=73), LENGTH_RULE),
    ("control", lambda n: frame(n, b"M", length=72), LENGTH_RULE),
    ("control", lambda n: frame(n, b"M", length=109), LENGTH_RULE),
    ("p2p", lambda n: frame(n, b"P", length=1), LENGTH_RULE),
    ("p2p", lambda n: frame(n, b"A", length=2), LENGTH_RULE),
    ("p2p", lambda n: frame(n, b"D", length=8), LENGTH_RULE),
    ("p2p", lambda n: frame(n, b"D", length=20), LENGTH_RULE),
    ("p2p", lambda n: frame(n, b"B"), LENGTH_RULE),
    ("p2p", lambda n: frame(n, b"B", length=70), LENGTH_RULE),
    ("p2p", lambda n: frame(n, b"B", length=4_228), LENGTH_RULE),
]


@pytest.mark.parametrize("endpoint,build,message", REFUSED_FRAMES,
                         ids=[f"{case[0]}-{index}-{case[2]}"
                              for index, case in enumerate(REFUSED_FRAMES)])
def test_refused_frame_gets_its_error_reply(node, network, endpoint, build, message):
    with connect(port_of(node, endpoint)) as sock:
        sock.sendall(build(network))
        assert read_reply(sock, network) == (b"E", message.encode())
        assert_closed(sock)


def locator(ids):
    return struct.pack("<I", len(ids)) + b"".join(ids)


def test_requests_at_the_length_limits_reach_their_handlers(node, network, genesis):
    unknown = bytes(64)
    cases = [
        # The largest locator passes the frame and is then judged by its content.
        (frame(network, b"B", locator([unknown] * 65)), (b"E", b"no common genesis")),
        (frame(network, b"B", struct.pack("<I", 0)), (b"E", b"locator count")),
        # A requester already at the tip is sent no blocks.
        (frame(network, b"B", locator([bytes.fromhex(genesis)])), (b"B", bytes(4))),
        (frame(network, b"P"), (b"P", bytes(4))),
        (frame(network, b"T", bytes(65_536)), (b"E", b"trailing data")),
    ]
    for request, reply in cases:
        assert exchange(node.p2p_port, network, request) == reply


def test_silent_clients_are_answered_and_disconnected(node, network):
    started = time.monotonic()
    silent = [connect(node.p2p_port), connect(node.control_port), connect(node.p2p_port)]
    try:
        silent[2].sendall(frame(network, b"S")[:5])  # then nothing more
        for sock in silent:
            assert read_reply(sock, network) == (b"E", b"network closed or timed out")
            assert_closed(sock)
    finally:
        for sock in silent:
            sock.close()
    # The node waited for the client instead of refusing it at once.
    assert time.monotonic() - started >= 1.0


def flip_last_byte(envelope):
    return envelope[:-1] + bytes([envelope[-1] ^ 1])


def change_timestamp(envelope, timestamp):
    return envelope[:32] + struct.pack("<Q", timestamp) + envelope[40:]


CONTROL_CASES = [
    ("fresh", lambda s, g, now: seal(s, g, b"S", timestamp=now), None),
    ("20 s behind", lambda s, g, now: seal(s, g, b"S", timestamp=now - 20), None),
    ("20 s ahead", lambda s, g, now: seal(s, g, b"S", timestamp=now + 20), None),
    ("forged tag", lambda s, g, now: flip_last_byte(seal(s, g, b"S")), AUTH_FAILED),
    ("timestamp changed after sealing",
     lambda s, g, now: change_timestamp(seal(s, g, b"S", timestamp=now), now + 1), AUTH_FAILED),
    ("another secret", lambda s, g, now: seal(os.urandom(32), g, b"S"), AUTH_FAILED),
    ("sealed for another network",
     lambda s, g, now: seal(s, "00" * 64, b"S"), AUTH_FAILED),
    ("sealed for mine", lambda s, g, now: seal(s, g, b"M"), AUTH_FAILED),
    ("45 s behind", lambda s, g, now: seal(s, g, b"S", timestamp=now - 45), EXPIRED),
    ("45 s ahead", lambda s, g, now: seal(s, g, b"S", timestamp=now + 45), EXPIRED),
    ("epoch", lambda s, g, now: seal(s, g, b"S", timestamp=0), EXPIRED),
]


@pytest.mark.parametrize("build,refusal", [case[1:] for case in CONTROL_CASES],
                         ids=[case[0] for case in CONTROL_CASES])
def test_control_envelope(node, network, genesis, build, refusal):
    envelope = build(node.control_file.read_bytes(), genesis, int(time.time()))
    reply = exchange(node.control_port, network, frame(network, b"S", envelope))
    if refusal is None:
        command, text = reply
        assert command == b"S"
        assert text.startswith(f"network={network} height=0 tip={genesis} ".encode())
        assert text.endswith(b" mining_threads=0")  # no peer-layer suffix on this port
    else:
        assert reply == (b"E", refusal)


def test_replayed_envelope_is_refused(node, network, genesis):
    secret = node.control_file.read_bytes()
    envelope = seal(secret, genesis, b"S")
    first = exchange(node.control_port, network, frame(network, b"S", envelope))
    assert first[0] == b"S"
    replayed = exchange(node.control_port, network, frame(network, b"S", envelope))
    assert replayed == (b"E", b"control replay rejected")
    # Only that nonce is spent.
    fresh = exchange(node.control_port, network, frame(network, b"S", seal(secret, genesis, b"S")))
    assert fresh == first


def test_control_file_of_a_previous_run_stops_working(start_node, network, genesis, tmp_path):
    node = start_node()
    old_file = tmp_path / "old.control"
    shutil.copyfile(node.control_file, old_file)
    old_secret = old_file.read_bytes()
    node.stop()
    node.start()

    assert node.control_file.read_bytes() != old_secret
    assert node.local_status(control_file=old_file) == (1, "", "control authentication failed\n")
    stale = seal(old_secret, genesis, b"S")
    assert exchange(node.control_port, network, frame(network, b"S", stale)) == (
        b"E", AUTH_FAILED)
    code, out, err = node.local_status()
    assert (code, err) == (0, "") and out.startswith(f"network={network} height=0 ")


def test_peer_layer_requests_of_a_node_without_discovery(start_node, network, tmp_path):
    node = start_node(tmp_path / "chain", ["127.0.0.1:21011"])
    assert exchange(node.p2p_port, network, frame(network, b"D")) == (
        b"E", b"peer discovery disabled")
    # A loopback node answers announcements with the loopback peers it knows, and learns
    # the announced port.
    assert exchange(node.p2p_port, network, frame(network, b"A")) == (
        b"A", struct.pack("<II", 1, 21011))
    announcement = frame(network, b"A", struct.pack("<I", 21009))
    assert exchange(node.p2p_port, network, announcement) == (
        b"A", struct.pack("<III", 2, 21009, 21011))
    code, out, _ = node.status()
    assert code == 0 and out.endswith(" peer_known=2 peer_verified=0 peer_discovery=off\n")
