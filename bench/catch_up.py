"""Catch-up of a fresh development-network node from one, two and three peers, against a
local replay.

Writes (once, then reuses) a journal of 2,000 blocks with signed payments, times
`vorn verify-local` replaying it, then serves it from one, two and three nodes and times a
fresh node configured with those peers from its start until its status reports the peers'
height. Each figure is the median of a few runs taken alternately, so all see the same
machine load.

    python3 bench/catch_up.py LOCAL_BIN_DIR CACHE_DIR [RUNS]

The last line is `RESULT {json}` for the benchmark summary.
"""

import json
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "functional"))

from node_harness import NodeProcess, exchange, frame, genesis_id, seal  # noqa: E402
from signed_journals import bench_arguments, signed_journal  # noqa: E402

NETWORK = "local"
PAYMENT_BLOCKS = 1898  # after the 102 blocks that mature and split a coinbase: 2,000 blocks
PAYMENTS_PER_BLOCK = 4
HEIGHT = 102 + PAYMENT_BLOCKS
POLL_SECONDS = 0.1
CATCH_UP_LIMIT_SECONDS = 600
PEER_COUNTS = (1, 2, 3)


def local_replay_seconds(bin_dir, journal):
    started = time.perf_counter()
    result = subprocess.run([str(bin_dir / "vorn"), "verify-local", str(journal)],
                            capture_output=True, text=True, check=True)
    elapsed = time.perf_counter() - started
    assert result.stdout.startswith(f"Verified height={HEIGHT} "), result.stdout
    return elapsed


def height_of(node, genesis):
    secret = node.control_file.read_bytes()
    reply = exchange(node.control_port, NETWORK, frame(NETWORK, b"S", seal(secret, genesis, b"S")))
    assert reply is not None and reply[0] == b"S", reply
    fields = dict(item.split("=", 1) for item in reply[1].decode().split())
    return int(fields["height"])


def catch_up_seconds(bin_dir, journal, genesis, directory, peers):
    serving = []
    try:
        for index in range(peers):
            node = NodeProcess(bin_dir, NETWORK, directory / f"serving{index}" / "chain")
            node.chain.parent.mkdir()
            shutil.copyfile(journal, node.chain)
            serving.append(node.start())
        fresh = NodeProcess(bin_dir, NETWORK, directory / "fresh" / "chain",
                            extra_args=[f"127.0.0.1:{node.p2p_port}" for node in serving])
        fresh.chain.parent.mkdir()
        started = time.perf_counter()
        fresh.start()
        try:
            while height_of(fresh, genesis) < HEIGHT:
                if time.perf_counter() - started > CATCH_UP_LIMIT_SECONDS:
                    sys.exit("catch-up did not finish")
                time.sleep(POLL_SECONDS)
            return time.perf_counter() - started
        finally:
            fresh.stop()
    finally:
        for node in serving:
            node.stop()


def main():
    bin_dir, cache_dir, runs = bench_arguments(__doc__)
    journal, _ = signed_journal(bin_dir, cache_dir, PAYMENT_BLOCKS, PAYMENTS_PER_BLOCK)
    genesis = genesis_id(bin_dir)

    replays, catch_ups = [], {peers: [] for peers in PEER_COUNTS}
    for run in range(runs):
        replays.append(local_replay_seconds(bin_dir, journal))
        for peers in PEER_COUNTS:
            with tempfile.TemporaryDirectory(prefix="vorn-catch-up-") as directory:
                catch_ups[peers].append(catch_up_seconds(bin_dir, journal, genesis,
                                                         pathlib.Path(directory), peers))
        figures = ", ".join(f"{peers} peer(s) {catch_ups[peers][-1]:.2f} s"
                            for peers in PEER_COUNTS)
        print(f"run {run + 1}: local replay {replays[-1]:.2f} s, catch-up from {figures}",
              flush=True)

    replay = statistics.median(replays)
    catch_up = {peers: statistics.median(times) for peers, times in catch_ups.items()}
    print(f"{HEIGHT} blocks, {PAYMENT_BLOCKS * PAYMENTS_PER_BLOCK + 1} signed inputs: local "
          f"replay {replay:.2f} s ({HEIGHT / replay:.0f} blocks/s)")
    for peers, seconds in catch_up.items():
        print(f"catch-up from {peers} peer(s) {seconds:.2f} s ({HEIGHT / seconds:.0f} "
              f"blocks/s), ratio {seconds / replay:.2f}")
    print("RESULT " + json.dumps({"journal": str(journal), "blocks": HEIGHT,
                                  "replay_seconds": replay,
                                  "catch_up_seconds": catch_up[1],
                                  "catch_up_seconds_by_peers": {str(peers): seconds
                                                                for peers, seconds
                                                                in catch_up.items()}}))

if __name__ == "__main__":
    main()
