#!/usr/bin/env python3
"""Crash rounds against a real node on the development network: while the node mines on
request and takes payments, it is killed with SIGKILL at a random moment, then checked and
restarted. Each round shows that

- the journal left behind loads (`vorn verify-local`, a torn tail repaired or ignored),
- every block a reply acknowledged (the status text a `mine` reply carries) is on the chain
  at its height with its id,
- every payment a reply acknowledged ("Transaction admitted") is in the restarted node's
  pool or already mined,
- the mempool file is whole (the node starts with it and serves it), no temporary file is
  left, and the node's status agrees with `vorn verify-local`,
- the restarted node, which starts from its state store, reaches the same tip and UTXO hash
  as a node that replays the whole journal.

Used by tests/functional/test_crash_recovery.py (a few dozen rounds) and by `make soak`
(many more, with figures). Every wait is bounded.
"""

import argparse
import os
import pathlib
import random
import re
import shutil
import struct
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "functional"))

from node_harness import DEV_SEED, NodeProcess, exchange, frame, run  # noqa: E402

STATUS = re.compile(r"network=local height=(\d+) tip=([0-9a-f]{128}) .* mempool=(\d+) "
                    r"utxos=(\d+) utxo_hash=([0-9a-f]{128}) ")
VERIFIED = re.compile(r"Verified height=(\d+) UTXOs=(\d+)\n")
PAYMENTS_PER_ROUND = 6


class Figures:
    def __init__(self):
        self.rounds = 0
        self.blocks_acknowledged = 0
        self.blocks_lost = 0
        self.payments_acknowledged = 0
        self.payments_lost = 0
        self.final_height = 0
        self.failures = []

    def lines(self):
        return [
            f"rounds: {self.rounds}",
            f"blocks acknowledged: {self.blocks_acknowledged}",
            f"blocks lost: {self.blocks_lost}",
            f"payments acknowledged: {self.payments_acknowledged}",
            f"payments lost: {self.payments_lost}",
            f"final height: {self.final_height}",
        ]


def dev_address(bin_dir):
    code, out, err = run(bin_dir / "vorn-devtx", "address", DEV_SEED)
    assert code == 0, err
    return out.strip()


def pool_transactions(node):
    """The encodings in the node's pool reply."""
    reply = exchange(node.p2p_port, "local", frame("local", b"P"))
    assert reply is not None and reply[0] == b"P", reply
    payload = reply[1]
    count = struct.unpack_from("<I", payload)[0]
    offset, found = 4, set()
    for _ in range(count):
        length = struct.unpack_from("<I", payload, offset)[0]
        found.add(payload[offset + 4:offset + 4 + length])
        offset += 4 + length
    assert offset == len(payload)
    return found


class Soak:
    def __init__(self, bin_dir, directory, seed):
        self.bin_dir = pathlib.Path(bin_dir)
        self.directory = pathlib.Path(directory)
        self.chain = self.directory / "chain"
        self.rng = random.Random(seed)
        self.address = dev_address(self.bin_dir)
        self.node = NodeProcess(self.bin_dir, "local", self.chain)
        self.figures = Figures()
        # This round's acknowledgements: (height, block id) and (payment bytes, its file).
        self.round_blocks = []
        self.round_heights = []
        self.round_payments = []
        # The chain's height when the round starts, as the last check found it.
        self.height = 0

    def fail(self, message):
        self.figures.failures.append(f"round {self.figures.rounds}: {message}")

    def prepare(self):
        """A chain whose first coinbases are mature, so payments can be made."""
        self.node.start()
        # 140 blocks: forty mature coinbases to pay from in the first rounds.
        for count in (100, 40):
            code, out, err = self.node.mine(self.address, count)
            assert code == 0, err
        self.height = int(STATUS.match(out).group(1))
        self.node.stop()

    def payments_for_round(self):
        files = []
        for index in range(PAYMENTS_PER_ROUND):
            path = self.directory / f"payment-{self.figures.rounds}-{index}"
            skip = self.rng.randrange(0, 40)
            code, out, err = run(self.bin_dir / "vorn-devtx", "pay", self.chain, DEV_SEED, skip,
                                 1000, path)
            if code == 0:
                files.append(path)
        return files

    def activity(self, payment_files, acknowledged_blocks, acknowledged_payments, stop):
        def mine():
            while not stop.is_set():
                code, out, _ = self.node.mine(self.address, self.rng.randrange(1, 6))
                match = STATUS.match(out) if code == 0 else None
                if match:
                    acknowledged_blocks.append((int(match.group(1)), match.group(2)))

        def submit():
            for path in payment_files:
                if stop.is_set():
                    return
                code, out, _ = self.node.submit(path)
                if code == 0 and out == "Transaction admitted\n":
                    acknowledged_payments.append(path.read_bytes())

        return [threading.Thread(target=mine), threading.Thread(target=submit)]

    def check_files(self):
        """The files the kill left: the journal loads, the mempool file is whole."""
        code, out, err = run(self.bin_dir / "vorn", "verify-local", self.chain)
        match = VERIFIED.fullmatch(out) if code == 0 else None
        if not match:
            self.fail(f"journal does not load after the kill: {err!r}")
            return None
        return int(match.group(1)), int(match.group(2))

    def replayed_state(self):
        """Tip and UTXO hash of a node that replays the whole journal: one on a copy of it
        without the state store."""
        directory = self.directory / f"replay-{self.figures.rounds}"
        directory.mkdir()
        shutil.copy(self.chain, directory / "chain")
        node = NodeProcess(self.bin_dir, "local", directory / "chain")
        try:
            node.start()
            code, out, err = node.status()
        finally:
            node.stop()
            shutil.rmtree(directory)
        match = STATUS.match(out) if code == 0 else None
        return (match.group(2), match.group(5)) if match else (f"none: {err!r}", "")

    def check_restarted(self, verified):
        height, utxos = verified
        code, out, err = self.node.status()
        match = STATUS.match(out) if code == 0 else None
        if not match:
            self.fail(f"no status after restart: {err!r}")
            return
        if (int(match.group(1)), int(match.group(4))) != (height, utxos):
            self.fail(f"status {out.strip()} disagrees with verify-local {height} {utxos}")
        replayed = self.replayed_state()
        if replayed != (match.group(2), match.group(5)):
            self.fail(f"restarted at tip {match.group(2)[:16]}, a full replay at "
                      f"{replayed[0][:16]}, or their UTXO hashes differ")
        if list(self.directory.glob("chain.*.tmp*")):
            self.fail("temporary files left after the restart")
        self.figures.final_height = self.height = int(match.group(1))

        lost = [h for h in self.round_heights if h > height]
        if lost:
            self.figures.blocks_lost += len(lost)
            self.fail(f"acknowledged heights {lost} above the chain's {height}")
        # The node only extends its own tip, so within one run every acknowledged block lies
        # below the last one acknowledged: its id at its height vouches for all of them. Two
        # more, picked at random, are checked by id as well.
        checked = self.round_blocks[-1:] + self.rng.sample(self.round_blocks,
                                                            min(2, len(self.round_blocks)))
        for block_height, block_id in checked:
            if block_height > height:
                continue  # counted above
            code, out, err = run(self.bin_dir / "vorn", "block", self.chain, block_height)
            if code != 0 or f" hash={block_id} " not in out:
                self.figures.blocks_lost += 1
                self.fail(f"acknowledged block {block_height} {block_id[:16]} missing")

        pool = pool_transactions(self.node)
        for payment, path in self.round_payments:
            if payment in pool:
                continue
            # Not in the pool: it must be mined, so offering it again is refused.
            for _ in range(10):
                code, out, err = self.node.submit(path)
                if "rate limit" not in err:
                    break
                time.sleep(1)
            if code == 0:
                self.figures.payments_lost += 1
                self.fail(f"acknowledged payment {path.name} was lost")

    def round(self):
        payment_files = self.payments_for_round()
        self.node.start()
        blocks, payments, stop = [], [], threading.Event()
        threads = self.activity(payment_files, blocks, payments, stop)
        for thread in threads:
            thread.start()
        time.sleep(self.rng.uniform(0.05, 1.2))
        self.node.process.kill()
        self.node.process.wait(timeout=10)
        stop.set()
        for thread in threads:
            thread.join(timeout=120)
        self.node.stop()

        self.round_blocks = sorted(set(blocks))
        self.round_heights = [h for h, _ in self.round_blocks]
        paths = {p.read_bytes(): p for p in payment_files}
        self.round_payments = [(payment, paths[payment]) for payment in payments]
        # Blocks a reply vouched for: up to the highest height acknowledged.
        if self.round_heights:
            self.figures.blocks_acknowledged += max(0, self.round_heights[-1] - self.height)
        self.figures.payments_acknowledged += len(payments)

        verified = self.check_files()
        if verified is None:
            return
        self.node.start()
        try:
            self.check_restarted(verified)
        finally:
            self.node.stop()

    def run(self, rounds):
        self.prepare()
        for _ in range(rounds):
            self.figures.rounds += 1
            self.round()
            if self.figures.failures:
                break
        return self.figures


def soak(bin_dir, rounds, seed, directory=None):
    if directory is not None:
        return Soak(bin_dir, directory, seed).run(rounds)
    with tempfile.TemporaryDirectory(prefix="vorn-soak-") as scratch:
        return Soak(bin_dir, scratch, seed).run(rounds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=200)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    arguments = parser.parse_args()
    bin_dir = pathlib.Path(os.environ["VORN_BIN_DIR"])
    started = time.monotonic()
    figures = soak(bin_dir, arguments.rounds, arguments.seed)
    print(f"crash soak, seed {arguments.seed}, {time.monotonic() - started:.0f} s")
    for line in figures.lines():
        print(line)
    for failure in figures.failures:
        print("FAILED", failure)
    return 1 if figures.failures else 0


if __name__ == "__main__":
    sys.exit(main())
