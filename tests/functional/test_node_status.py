"""Status as users and peers read it, the read-request limit of the P2P port, and how many
status requests each listener takes at once."""

import threading
import time

import pytest

from node_harness import (EMPTY_SHA3_512, LOOPBACK, connect, exchange, exchange_batch, frame,
                          read_reply, seal)

PEER_SUFFIX = " peer_known={} peer_verified=0 peer_discovery=off"
RATE_REFUSAL = b"read request rate limit; retry later"


def fresh_status(network, genesis):
    return (f"network={network} height=0 tip={genesis} auto_mining=off mempool=0 utxos=0 "
            f"utxo_hash={EMPTY_SHA3_512} last_hash_attempts=0 last_pipeline_hps=0 "
            f"mining_mode=medium mining_threads=0")


def test_fresh_chain_status_on_both_ports(start_node, network, genesis):
    node = start_node()
    expected = fresh_status(network, genesis)
    assert node.status() == (0, expected + PEER_SUFFIX.format(0) + "\n", "")
    assert node.local_status() == (0, expected + "\n", "")
    # A restart on the same chain reads back the same state.
    node.stop()
    node.start()
    assert node.local_status() == (0, expected + "\n", "")


def test_configured_peers_are_counted_once_each(start_node, network, genesis):
    # Bare ports name 127.0.0.1, so the first two arguments are one peer; eight arguments
    # are the most a node takes. The ports lie below the range the harness takes its free
    # ports from, so no node of these tests listens there.
    ports = [1031 + 2 * i for i in range(7)]
    peers = [str(ports[0])] + [f"{LOOPBACK}:{port}" for port in ports]
    node = start_node(extra_args=peers)
    assert node.status() == (
        0, fresh_status(network, genesis) + PEER_SUFFIX.format(7) + "\n", "")


def test_status_burst_meets_read_limit_on_p2p_port_only(start_node, network, genesis):
    node = start_node()
    secret = node.control_file.read_bytes()
    expected = fresh_status(network, genesis)

    # Control requests go one at a time, each as soon as the previous reply is in: a
    # connection stops counting once its reply has been written, so none is refused.
    control_replies = []

    def control_client():
        for _ in range(40):
            envelope = seal(secret, genesis, b"S")
            control_replies.append(
                exchange(node.control_port, network, frame(network, b"S", envelope)))

    control_thread = threading.Thread(target=control_client)
    control_thread.start()

    # Status requests on the P2P port in batches of four at a time (the listener holds eight
    # connections), until the control client is done and the limit has shown.
    p2p_batches = []
    try:
        deadline = time.monotonic() + 60
        for _ in range(1000):
            refused = any(reply == (b"E", RATE_REFUSAL) for batch in p2p_batches
                          for reply in batch)
            if (refused and not control_thread.is_alive()) or time.monotonic() > deadline:
                break
            p2p_batches.append(exchange_batch([(node.p2p_port, frame(network, b"S"))] * 4,
                                              network))
    finally:
        control_thread.join(timeout=60)
    assert not control_thread.is_alive()

    answered = [reply for batch in p2p_batches for reply in batch if reply is not None]
    status_reply = (b"S", (expected + PEER_SUFFIX.format(0)).encode())
    assert set(answered) <= {status_reply, (b"E", RATE_REFUSAL)}
    refused_batches = [index for index, batch in enumerate(p2p_batches)
                       if (b"E", RATE_REFUSAL) in batch]
    assert refused_batches, "no request met the read limit"
    first_refused = refused_batches[0]
    # The bucket starts full with 32 tokens and only refills, so at least 32 requests were
    # served before the first refusal.
    served_until_refusal = sum(batch.count(status_reply)
                               for batch in p2p_batches[:first_refused + 1])
    assert served_until_refusal >= 32

    assert len(control_replies) == 40
    assert set(control_replies) == {(b"S", expected.encode())}

    # The bucket refills: a plain status request is served again soon.
    for _ in range(100):
        code, out, err = node.status()
        if code == 0:
            break
        assert (code, out, err) == (1, "", RATE_REFUSAL.decode() + "\n")
        time.sleep(0.1)
    assert code == 0


CAPACITY = {"control": 2, "p2p": 8}


def status_requests(node, network, genesis, listener):
    """(port, function giving one status request frame) of one listener."""
    if listener == "control":
        secret = node.control_file.read_bytes()
        return node.control_port, lambda: frame(network, b"S", seal(secret, genesis, b"S"))
    return node.p2p_port, lambda: frame(network, b"S")


@pytest.mark.parametrize("listener", sorted(CAPACITY))
def test_full_listener_refuses_until_its_replies_are_written(start_node, network, genesis,
                                                             listener):
    node = start_node()
    port, request = status_requests(node, network, genesis, listener)
    capacity = CAPACITY[listener]
    status = (fresh_status(network, genesis) + ("" if listener == "control" else
                                                PEER_SUFFIX.format(0))).encode()
    # The P2P requests soon meet the read limit; its refusal is an answer all the same.
    answers = {(b"S", status), (b"E", RATE_REFUSAL)}
    # Whether a finished connection still counts is a race with the node's own pass, so one
    # round proves little: every round must be served in full.
    for round_number in range(25):
        sockets = [connect(port) for _ in range(capacity)]
        try:
            # The node refuses one more while the full listener is still reading requests;
            # that refusal also shows that every slot is taken at once.
            with connect(port) as extra:
                assert read_reply(extra, network) is None, f"round {round_number}: served"
            for sock in sockets:
                sock.sendall(request())
            replies = [read_reply(sock, network) for sock in sockets]
        finally:
            for sock in sockets:
                sock.close()
        assert set(replies) <= answers, f"round {round_number}: {replies}"
        # Every reply has been read: the next connection is served, not refused.
        assert exchange(port, network, request()) in answers, f"round {round_number}"
