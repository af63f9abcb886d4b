"""How long a node's loop stands still while it re-checks a full pool: 64 payments of 11
inputs each (vorn-devpool), on the development network.

Two moments, each measured as the slowest of back-to-back status requests on the control
port while it lasts:
- after a block: a follower holding the full pool takes, from a peer it could not reach
  until then, a block mined without the pool's payments, so all 64 are re-admitted;
- at start-up: the time from launching a node on the saved full pool to its first status
  answer, beyond the same for the chain without the pool, or the slowest answer until the
  pool is back, whichever is longer.

    python3 bench/pool_rebuild.py BIN_DIR [ROUNDS]

The last line is `RESULT {json}` for the benchmark summary (medians over the rounds, ms).
"""

import json
import pathlib
import statistics
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "functional"))

from node_harness import (DEV_SEED, LOOPBACK, NodeProcess, control_status,  # noqa: E402
                          copy_chain, free_port, genesis_id, run, slowest_status_until)

NETWORK = "local"
TRANSACTIONS = 64
INPUTS = 11
WAIT_LIMIT = 120


def slowest_answer_until(node, genesis, done):
    return slowest_status_until(node, genesis, done, WAIT_LIMIT, interval=0.01)


def first_answer(bin_dir, chain, genesis, extra_args=()):
    started = time.monotonic()
    node = NodeProcess(bin_dir, NETWORK, chain, extra_args).start()
    control_status(node, genesis)
    return node, time.monotonic() - started


def pool_full(fields):
    return fields["mempool"] == str(TRANSACTIONS)


def one_round(bin_dir, genesis, directory, address):
    fixture = directory / "fixture" / "chain"
    fixture.parent.mkdir()
    code, _, err = run(bin_dir / "vorn-devpool", fixture, DEV_SEED, TRANSACTIONS, INPUTS)
    if code != 0:
        sys.exit(err)

    peer_chain = copy_chain(fixture, directory / "peer", False)
    peer = NodeProcess(bin_dir, NETWORK, peer_chain).start()
    try:
        code, _, err = peer.mine(address, 1)
        if code != 0:
            sys.exit(err)
    finally:
        peer.stop()

    bare, without_pool = first_answer(bin_dir, copy_chain(fixture, directory / "bare", False),
                                      genesis)
    bare.stop()
    port = free_port()
    follower, with_pool = first_answer(bin_dir, copy_chain(fixture, directory / "full", True),
                                       genesis, [f"{LOOPBACK}:{port}"])
    try:
        reload = max(with_pool - without_pool, slowest_answer_until(follower, genesis, pool_full))
        peer = NodeProcess(bin_dir, NETWORK, peer_chain, p2p_port=port).start()
        try:
            after_block = slowest_answer_until(follower, genesis,
                                               lambda fields: fields["height"] == "103")
            after_block = max(after_block, slowest_answer_until(follower, genesis, pool_full))
        finally:
            peer.stop()
    finally:
        follower.stop()
    return after_block, reload


def main():
    if not 2 <= len(sys.argv) <= 3:
        sys.exit(__doc__.rstrip().splitlines()[-3].strip())
    bin_dir = pathlib.Path(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) == 3 else 3
    genesis = genesis_id(bin_dir)
    code, out, err = run(bin_dir / "vorn-devtx", "address", DEV_SEED)
    if code != 0:
        sys.exit(err)
    address = out.strip()

    after_block, reload = [], []
    for index in range(rounds):
        with tempfile.TemporaryDirectory(prefix="vorn-pool-rebuild-") as directory:
            block_stall, reload_stall = one_round(bin_dir, genesis, pathlib.Path(directory),
                                                  address)
        after_block.append(block_stall * 1000)
        reload.append(reload_stall * 1000)
        print(f"round {index + 1}: loop stall after a block {after_block[-1]:.0f} ms, "
              f"at start-up {reload[-1]:.0f} ms")
    result = {"after_block_ms": statistics.median(after_block),
              "start_up_ms": statistics.median(reload),
              "transactions": TRANSACTIONS, "inputs": INPUTS}
    print(f"loop stall while re-checking a pool of {TRANSACTIONS} payments of {INPUTS} inputs, "
          f"median of {rounds}: after a block {result['after_block_ms']:.0f} ms, at start-up "
          f"{result['start_up_ms']:.0f} ms")
    print("RESULT " + json.dumps(result))


if __name__ == "__main__":
    main()
