"""Status as users and peers read it, and the read-request limit of the P2P port."""

import threading
import time

from node_harness import EMPTY_SHA3_512, LOOPBACK, exchange, exchange_batch, frame, seal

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

    # Control requests go one at a time: the control listener holds two connections, and a
    # finished one may still count until the node's next pass.
    control_replies = []

    def control_client():
        for _ in range(40):
            for _attempt in range(5):
                envelope = seal(secret, genesis, b"S")
                reply = exchange(node.control_port, network, frame(network, b"S", envelope))
                if reply is not None:
                    control_replies.append(reply)
                    break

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
