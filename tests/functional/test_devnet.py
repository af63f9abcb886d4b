"""The development network of `make devnet`: three nodes that find each other and follow the
miner, a clean stop on Ctrl-C that leaves no process behind, and data that loads again."""

import os
import pathlib
import re
import signal
import socket
import subprocess
import sys

import pytest

from node_harness import free_port, run
from test_network_sync import wait_for

DEVNET = pathlib.Path(__file__).resolve().parents[2] / "tools" / "devnet.py"
TARGET_HEIGHT = 6


def free_port_run(count=6, attempts=50):
    """A first port of `count` consecutive free ones."""
    for _ in range(attempts):
        base = free_port()
        if base + count > 65535:
            continue
        probes = []
        try:
            for port in range(base, base + count):
                probe = socket.socket()
                probes.append(probe)
                probe.bind(("127.0.0.1", port))
            return base
        except OSError:
            continue
        finally:
            for probe in probes:
                probe.close()
    raise AssertionError("no run of free ports")


class Devnet:
    def __init__(self, bin_dir, data):
        self.base = free_port_run()
        self.process = subprocess.Popen(
            [sys.executable, str(DEVNET), "--bin-dir", str(bin_dir), "--data", str(data),
             "--base-port", str(self.base), "--interval", "1"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = []

    def read_line(self):
        line = self.process.stdout.readline()
        if line:
            self.lines.append(line)
        return line

    def latest_table(self):
        """Reads output up to the end of the next status table: {node: (height, tip)}."""
        rows = {}
        while True:
            line = self.read_line()
            assert line, f"devnet ended: {self.process.stderr.read()}"
            match = re.match(r"(node\d) +(\d+) +([0-9a-f]{16}) ", line)
            if match:
                rows[match.group(1)] = (int(match.group(2)), match.group(3))
            elif line == "\n" and rows:
                return rows

    def type(self, text):
        self.process.stdin.write(text)
        self.process.stdin.flush()

    def read_until(self, pattern):
        """Reads lines until one matches `pattern`; the match."""
        while True:
            line = self.read_line()
            assert line, f"devnet ended: {self.process.stderr.read()}"
            if match := re.search(pattern, line):
                return match

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        out, err = self.process.communicate(timeout=60)
        self.lines.extend(out.splitlines(keepends=True))
        return self.process.returncode, err


def test_devnet_nodes_agree_stop_on_interrupt_and_load_again(bin_dir, network, tmp_path):
    if network != "local":
        pytest.skip("the devnet runs the development network")
    data = tmp_path / "devnet"
    devnet = Devnet(bin_dir, data)
    try:
        def level_above_target():
            rows = devnet.latest_table()
            heights = {height for height, _ in rows.values()}
            tips = {tip for _, tip in rows.values()}
            return len(rows) == 3 and len(tips) == 1 and min(heights) >= TARGET_HEIGHT
        wait_for(level_above_target, timeout=90, what="three nodes level above height 5")
    finally:
        code, err = devnet.stop()
    assert (code, err) == (0, "")
    pids = [int(p) for p in re.findall(r"\(pid (\d+)\)", "".join(devnet.lines))]
    assert len(pids) == 3
    for pid in pids:
        with pytest.raises(ProcessLookupError):
            os.kill(pid, 0)
    assert devnet.lines[-1] == f"Devnet stopped; its data stays in {data}/\n"

    for index in (1, 2, 3):
        code, out, err = run(bin_dir / "vorn", "verify-local", data / f"node{index}" / "chain")
        assert code == 0, err
        assert int(re.match(r"Verified height=(\d+) ", out).group(1)) >= TARGET_HEIGHT
    # The second start finds the wallet and the chains where the first left them.
    address = (data / "wallet.address").read_text()
    again = Devnet(bin_dir, data)
    try:
        rows = again.latest_table()
        assert min(height for height, _ in rows.values()) >= TARGET_HEIGHT
    finally:
        code, err = again.stop()
    assert (code, err) == (0, "")
    assert (data / "wallet.address").read_text() == address


def test_a_stopped_node_is_reported_the_others_go_on_and_it_starts_again(bin_dir, network,
                                                                         tmp_path):
    if network != "local":
        pytest.skip("the devnet runs the development network")
    data = tmp_path / "devnet"
    devnet = Devnet(bin_dir, data)
    try:
        pids = [int(p) for p in (devnet.read_until(rf"node{i}: .*\(pid (\d+)\)").group(1)
                                 for i in (1, 2, 3))]
        os.kill(pids[1], signal.SIGKILL)
        devnet.read_until(r"^devnet: node2 was stopped by signal 9; the others keep running")
        assert re.search(r"last lines of its log \(.*node2/chain\.log\)",
                         devnet.read_line()), devnet.lines[-1]

        # The miner and the third node go on while node2 is down.
        def others_past(height):
            rows = devnet.latest_table()
            return ("node2" not in rows and rows.get("node1", (0,))[0] > height
                    and rows.get("node3", (0,))[0] > height)
        start = devnet.latest_table()["node1"][0]
        wait_for(lambda: others_past(start + 2), timeout=60, what="node1 and node3 go on")

        devnet.type("2\n")
        devnet.read_until(r"^devnet: node2 started again")
        wait_for(lambda: len({tip for _, tip in devnet.latest_table().values()}) == 1
                 and len(devnet.latest_table()) == 3, timeout=60, what="node2 caught up")
        table = "".join(devnet.lines[-5:])
        assert re.search(r"blocks/min +hash rate", "".join(devnet.lines))
        assert re.search(r"\d+(\.\d+)? [kMG]?H/s", table), table
    finally:
        code, err = devnet.stop()
    assert (code, err) == (0, "")
