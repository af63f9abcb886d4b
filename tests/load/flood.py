#!/usr/bin/env python3
"""A bounded flood against one real node from several client processes: status, pool and
blocks requests (locators of 65 ids), invalid frames, slow and silent connections, and
storms of connections past the admission limits. Every request ends in one of

- served: the reply of its command,
- answered: an E reply (a refused frame, the read rate limit, a client too slow),
- refused: the connection closed without a byte (admission refused it),
- failed: anything else (no reply before the deadline, a torn or foreign reply).

An admitted request always gets its reply, so `failed` must stay zero. The node's memory is
sampled all along. Prints the counts, latency percentiles of served requests and the node's
peak memory. Used by tests/functional/test_load_short.py (a short run, no timing asserted)
and `make load`. Traffic goes to 127.0.0.1 only; every loop is bounded in time and count.
"""

import argparse
import collections
import concurrent.futures
import os
import pathlib
import random
import socket
import struct
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "functional"))

from node_harness import (HEADER_BYTES, LOOPBACK, NETWORK_BYTES, NodeProcess,  # noqa: E402
                          frame, genesis_id, receive_exactly, run)

REPLY_DEADLINE = 20
# No worker sends more than this, however fast the node answers.
MAX_REQUESTS_PER_WORKER = 20_000
KINDS = ["status", "pool", "blocks", "invalid", "slow", "silent", "storm"]
WEIGHTS = [30, 20, 25, 10, 3, 2, 2]
STORM_CONNECTIONS = 24


def outcome_of(sock, network, expected, deadline):
    """served, answered, refused or failed, as the reply on `sock` shows."""
    try:
        header = receive_exactly(sock, HEADER_BYTES, deadline)
        if not header:
            return "refused"
        if len(header) != HEADER_BYTES:
            return "failed"
        magic, version, command, length = struct.unpack("<4sIcI", header)
        if (magic, version) != (NETWORK_BYTES[network], 1):
            return "failed"
        payload = receive_exactly(sock, length, deadline)
        if len(payload) != length:
            return "failed"
    except (TimeoutError, socket.timeout, OSError):
        return "failed"
    if command == b"E":
        return "answered"
    return "served" if command == expected else "failed"


class Worker:
    def __init__(self, port, network, genesis, seed, deadline):
        self.port = port
        self.network = network
        self.genesis = bytes.fromhex(genesis)
        self.rng = random.Random(seed)
        self.deadline = deadline
        self.counts = collections.Counter()
        self.latencies = []

    def record(self, kind, outcome, started):
        self.counts[(kind, outcome)] += 1
        if outcome == "served":
            self.latencies.append(time.monotonic() - started)

    def request(self, kind):
        started = time.monotonic()
        if kind == "storm":
            self.storm()
            return
        try:
            sock = socket.create_connection((LOOPBACK, self.port), timeout=REPLY_DEADLINE)
        except OSError:
            self.record(kind, "refused", started)
            return
        with sock:
            expected = None
            try:
                if kind == "status":
                    expected = b"S"
                    sock.sendall(frame(self.network, b"S"))
                elif kind == "pool":
                    expected = b"P"
                    sock.sendall(frame(self.network, b"P"))
                elif kind == "blocks":
                    expected = b"B"
                    unknown = [os.urandom(64) for _ in range(64)]
                    ids = unknown + [self.genesis]
                    sock.sendall(frame(self.network, b"B",
                                       struct.pack("<I", len(ids)) + b"".join(ids)))
                elif kind == "invalid":
                    sock.sendall(self.rng.choice([
                        frame(self.network, b"S", magic=b"XXXX"),
                        frame(self.network, b"Z"),
                        frame(self.network, b"P", length=9),
                        frame(self.network, b"B", length=5_000_000),
                        frame(self.network, b"S", version=7),
                    ]))
                elif kind == "slow":
                    # A status request a byte at a time: within the node's read deadline or
                    # past it, either way answered.
                    expected = b"S"
                    pause = self.rng.choice([0.05, 0.4])
                    for byte in frame(self.network, b"S"):
                        sock.sendall(bytes([byte]))
                        time.sleep(pause)
                elif kind == "silent":
                    expected = b"S"
            except OSError:
                pass  # the node may close a refused connection before the request is out
            outcome = outcome_of(sock, self.network, expected, started + REPLY_DEADLINE)
        self.record(kind, outcome, started)

    def storm(self):
        """Many connections at once, each with a status request, read after all are sent."""
        started = time.monotonic()
        sockets = []
        try:
            for _ in range(STORM_CONNECTIONS):
                try:
                    sock = socket.create_connection((LOOPBACK, self.port), timeout=REPLY_DEADLINE)
                    sock.sendall(frame(self.network, b"S"))
                    sockets.append(sock)
                except OSError:
                    self.record("storm", "refused", started)
            for sock in sockets:
                self.record("storm", outcome_of(sock, self.network, b"S",
                                                started + REPLY_DEADLINE), started)
        finally:
            for sock in sockets:
                sock.close()

    def run(self):
        for _ in range(MAX_REQUESTS_PER_WORKER):
            if time.monotonic() >= self.deadline:
                break
            self.request(self.rng.choices(KINDS, WEIGHTS)[0])
        return self.counts, self.latencies


def run_worker(arguments):
    return Worker(*arguments).run()


def resident_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


class MemorySampler(threading.Thread):
    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.samples = []
        self.stop = threading.Event()

    def run(self):
        while not self.stop.wait(0.1):
            sample = resident_kib(self.pid)
            if sample is not None:
                self.samples.append(sample)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


class Report:
    def __init__(self, counts, latencies, rss_before, rss_peak, rss_after, alive, seconds):
        self.counts = counts
        self.latencies = latencies
        self.rss_before = rss_before
        self.rss_peak = rss_peak
        self.rss_after = rss_after
        self.alive = alive
        self.seconds = seconds

    def total(self, outcome):
        return sum(n for (_, o), n in self.counts.items() if o == outcome)

    def lines(self):
        lines = [f"flood of {self.seconds:.0f} s"]
        for outcome in ("served", "answered", "refused", "failed"):
            lines.append(f"{outcome}: {self.total(outcome)}")
        for kind in KINDS:
            parts = [f"{o}={self.counts[(kind, o)]}"
                     for o in ("served", "answered", "refused", "failed")]
            lines.append(f"  {kind}: {' '.join(parts)}")
        if self.latencies:
            lines.append("served latency ms: " + " ".join(
                f"p{int(p * 100)}={percentile(self.latencies, p) * 1000:.1f}"
                for p in (0.5, 0.9, 0.99)) + f" max={max(self.latencies) * 1000:.1f}")
        lines.append(f"node memory KiB: before={self.rss_before} peak={self.rss_peak} "
                     f"after={self.rss_after}")
        lines.append(f"node alive and answering afterwards: {self.alive}")
        return lines


def prepare_chain(bin_dir, network, chain):
    """On the development network, a chain of 150 blocks so blocks requests carry batches."""
    if network != "local":
        return
    code, address, err = run(bin_dir / "vorn-devtx", "address", "11" * 32)
    assert code == 0, err
    node = NodeProcess(bin_dir, network, chain)
    try:
        node.start()
        code, out, err = node.mine(address.strip(), 100)
        assert code == 0, err
        code, out, err = node.mine(address.strip(), 50)
        assert code == 0, err
    finally:
        node.stop()


def flood(bin_dir, network, seconds, workers, seed, directory):
    bin_dir = pathlib.Path(bin_dir)
    chain = pathlib.Path(directory) / "chain"
    prepare_chain(bin_dir, network, chain)
    genesis = genesis_id(bin_dir)
    node = NodeProcess(bin_dir, network, chain)
    try:
        node.start()
        pid = node.process.pid
        time.sleep(0.5)
        rss_before = resident_kib(pid)
        sampler = MemorySampler(pid)
        sampler.start()
        started = time.monotonic()
        deadline = started + seconds
        jobs = [(node.p2p_port, network, genesis, seed + index, deadline)
                for index in range(workers)]
        counts, latencies = collections.Counter(), []
        with concurrent.futures.ProcessPoolExecutor(max_workers=workers) as pool:
            for worker_counts, worker_latencies in pool.map(run_worker, jobs):
                counts.update(worker_counts)
                latencies.extend(worker_latencies)
        elapsed = time.monotonic() - started
        sampler.stop.set()
        sampler.join(timeout=5)
        # The node's buckets refill; then it must answer as before.
        time.sleep(2)
        code, out, err = node.status()
        alive = node.running() and code == 0 and out.startswith(f"network={network} ")
        rss_after = resident_kib(pid)
        rss_peak = max(sampler.samples + [rss_before or 0, rss_after or 0])
    finally:
        node.stop()
    return Report(counts, latencies, rss_before, rss_peak, rss_after, alive, elapsed)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--network", default=os.environ.get("VORN_NETWORK", "local"))
    arguments = parser.parse_args()
    bin_dir = pathlib.Path(os.environ["VORN_BIN_DIR"])
    with tempfile.TemporaryDirectory(prefix="vorn-flood-") as directory:
        report = flood(bin_dir, arguments.network, arguments.seconds, arguments.workers,
                       arguments.seed, directory)
    for line in report.lines():
        print(line)
    return 0 if report.alive and report.total("failed") == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
