"""Round trip of a status request on an idle node, from connect to the last reply byte.

Starts a real vorn-peer on free loopback ports in a temporary directory, asks it for its
status through the control port one request at a time, and prints the median and the 99th
percentile. The control port is used because its status requests take no token from the
read bucket, so every request is a real status answer rather than a rate refusal.

    [VORN_NETWORK=local] python3 bench/status_latency.py BIN_DIR [REQUESTS]
"""

import os
import pathlib
import statistics
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "functional"))

from node_harness import NodeProcess, exchange, frame, genesis_id, seal  # noqa: E402

WARM_UP = 10


def percentile(sorted_values, fraction):
    index = min(len(sorted_values) - 1, max(0, round(fraction * len(sorted_values)) - 1))
    return sorted_values[index]


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__.rstrip().splitlines()[-1].strip())
    bin_dir = pathlib.Path(sys.argv[1])
    requests = int(sys.argv[2]) if len(sys.argv) == 3 else 200
    network = os.environ.get("VORN_NETWORK", "mainnet")
    genesis = genesis_id(bin_dir)

    with tempfile.TemporaryDirectory(prefix="vorn-latency-") as directory:
        node = NodeProcess(bin_dir, network, pathlib.Path(directory) / "chain")
        node.start()
        try:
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
        finally:
            node.stop()

    timings.sort()
    print(f"status round trip over {requests} sequential control requests on an idle "
          f"{network} node: median {statistics.median(timings):.2f} ms, "
          f"99th percentile {percentile(timings, 0.99):.2f} ms")


if __name__ == "__main__":
    main()
