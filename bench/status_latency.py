"""Round trip of a status request, from connect to the last reply byte, on an idle node and
under a bounded flood of other clients.

Starts a real vorn-peer on free loopback ports in a temporary directory (on a copy of
JOURNAL when one is given), asks it for its status through the control port one request at
a time, and prints the median and the 99th percentile. The control port is used because its
status requests take no token from the read bucket, so every request is a real status
answer rather than a rate refusal. Then FLOOD client processes (4 by default: half the
node's P2P connection capacity) each send status, pool and blocks-from-genesis requests on
the P2P port back to back, one connection at a time, while the same measurement runs again.
Rate refusals in the flood are answers too; they cost the node a reply all the same.

    [VORN_NETWORK=local] python3 bench/status_latency.py BIN_DIR [REQUESTS] [JOURNAL] [FLOOD]

The last line is `RESULT {json}` for the benchmark summary.
"""

import json
import multiprocessing
import os
import pathlib
import shutil
import statistics
import struct
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "functional"))

from node_harness import NodeProcess, exchange, frame, genesis_id, seal  # noqa: E402

WARM_UP = 10
DEFAULT_FLOOD = 4


def percentile(sorted_values, fraction):
    index = min(len(sorted_values) - 1, max(0, round(fraction * len(sorted_values)) - 1))
    return sorted_values[index]


def status_timings(node, network, genesis, requests):
    secret = node.control_file.read_bytes()
    timings = []
    for index in range(WARM_UP + requests):
        request = frame(network, b"S", seal(secret, genesis, b"S"))
        started = time.perf_counter()
        reply = exchange(node.control_port, network, request)
        elapsed = time.perf_counter() - started
        if reply is None or reply[0] != b"S":
            sys.exit(f"status request {index} failed: {reply!r}")
        if index >= WARM_UP:
            timings.append(elapsed * 1000)
    timings.sort()
    return statistics.median(timings), percentile(timings, 0.99)


def flood(port, network, genesis, stop, answered):
    locator = struct.pack("<I", 1) + bytes.fromhex(genesis)
    requests = [frame(network, b"S"), frame(network, b"P"), frame(network, b"B", locator)]
    count = 0
    while not stop.is_set():
        try:
            if exchange(port, network, requests[count % len(requests)]) is not None:
                count += 1
        except OSError:
            pass
    with answered.get_lock():
        answered.value += count


def main():
    if not 2 <= len(sys.argv) <= 5:
        sys.exit(__doc__.rstrip().splitlines()[-3].strip())
    bin_dir = pathlib.Path(sys.argv[1])
    requests = int(sys.argv[2]) if len(sys.argv) >= 3 else 200
    journal = pathlib.Path(sys.argv[3]) if len(sys.argv) >= 4 and sys.argv[3] else None
    flooders = int(sys.argv[4]) if len(sys.argv) >= 5 else DEFAULT_FLOOD
    network = os.environ.get("VORN_NETWORK", "mainnet")
    genesis = genesis_id(bin_dir)

    with tempfile.TemporaryDirectory(prefix="vorn-latency-") as directory:
        node = NodeProcess(bin_dir, network, pathlib.Path(directory) / "chain")
        if journal is not None:
            shutil.copyfile(journal, node.chain)
        node.start()
        try:
            idle = status_timings(node, network, genesis, requests)
            stop = multiprocessing.Event()
            answered = multiprocessing.Value("q", 0)
            workers = [multiprocessing.Process(target=flood,
                                               args=(node.p2p_port, network, genesis, stop,
                                                     answered))
                       for _ in range(flooders)]
            for worker in workers:
                worker.start()
            started = time.perf_counter()
            try:
                time.sleep(0.5)
                flooded = status_timings(node, network, genesis, requests)
            finally:
                stop.set()
                for worker in workers:
                    worker.join()
            flood_rate = answered.value / (time.perf_counter() - started)
        finally:
            node.stop()

    chain = f"a {journal.name} chain" if journal is not None else "an empty chain"
    print(f"status round trip over {requests} sequential control requests, {network} node on "
          f"{chain}: idle median {idle[0]:.2f} ms, 99th percentile {idle[1]:.2f} ms; under "
          f"{flooders} flooding clients ({flood_rate:.0f} answered requests/s) median "
          f"{flooded[0]:.2f} ms, 99th percentile {flooded[1]:.2f} ms")
    print("RESULT " + json.dumps({"idle_median_ms": idle[0], "idle_p99_ms": idle[1],
                                  "flood_median_ms": flooded[0], "flood_p99_ms": flooded[1],
                                  "flood_requests_per_second": flood_rate,
                                  "flooders": flooders}))


if __name__ == "__main__":
    main()
