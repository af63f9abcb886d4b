"""Discovery in the lan scope, which needs private addresses: the test builds its own network
namespaces joined through a bridge, with 10.x addresses, and runs nodes inside them. No
traffic leaves those namespaces. Where namespaces cannot be made the test is skipped with the
reason."""

import os
import pathlib
import re
import subprocess
import time
import uuid

import pytest

from node_harness import stop_process

P2P_PORT = 9333
CONTROL_PORT = 9334
SUBNET = "10.77.0"
WAIT = 30


def ip(*args, check=True):
    return subprocess.run(["ip", *args], capture_output=True, text=True, timeout=10,
                          check=check)


class Namespaces:
    """A hub namespace holding a bridge, and one namespace per node wired to it."""

    def __init__(self, count):
        self.tag = uuid.uuid4().hex[:6]
        self.hub = f"vorn-{self.tag}-hub"
        self.names = [f"vorn-{self.tag}-{i}" for i in range(1, count + 1)]
        self.made = []

    def create(self):
        for name in [self.hub, *self.names]:
            ip("netns", "add", name)
            self.made.append(name)
        ip("-n", self.hub, "link", "add", "br0", "type", "bridge")
        ip("-n", self.hub, "link", "set", "br0", "up")
        for index, name in enumerate(self.names, start=1):
            ip("link", "add", "eth0", "netns", name, "type", "veth", "peer", "name",
               f"port{index}", "netns", self.hub)
            ip("-n", self.hub, "link", "set", f"port{index}", "master", "br0", "up")
            ip("-n", name, "addr", "add", f"{self.address(index)}/24", "dev", "eth0")
            ip("-n", name, "link", "set", "eth0", "up")
            ip("-n", name, "link", "set", "lo", "up")

    @staticmethod
    def address(index):
        return f"{SUBNET}.{index}"

    def delete(self):
        for name in reversed(self.made):
            ip("netns", "del", name, check=False)


@pytest.fixture
def namespaces():
    if os.geteuid() != 0:
        pytest.skip("network namespaces need root")
    spaces = Namespaces(3)
    try:
        spaces.create()
    except (OSError, subprocess.SubprocessError) as failure:
        spaces.delete()
        detail = getattr(failure, "stderr", "") or failure
        print(f"skipping: network namespaces cannot be made here: {detail}")
        pytest.skip(f"network namespaces cannot be made here: {detail}")
    try:
        yield spaces
    finally:
        spaces.delete()


class NamespacedNode:
    def __init__(self, bin_dir, network, spaces, index, chain):
        self.bin_dir = pathlib.Path(bin_dir)
        self.network = network
        self.namespace = spaces.names[index - 1]
        self.host = spaces.address(index)
        self.chain = chain
        self.process = None

    def start(self, peers=()):
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", self.namespace, str(self.bin_dir / "vorn-peer"), "serve",
             str(self.chain), str(P2P_PORT), "--control-port", str(CONTROL_PORT), "--bind",
             self.host, "--discover", *[f"{p.host}:{P2P_PORT}" for p in peers]],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        banner = self.process.stdout.readline().decode()
        assert banner == (f"VORN 0.9.0-{self.network} {self.network} P2P {self.host}:{P2P_PORT}"
                          f" control 127.0.0.1:{CONTROL_PORT} private interface transport"
                          f" discovery on\n"), self.process.stderr.read().decode()
        return self

    def status(self):
        result = subprocess.run(
            ["ip", "netns", "exec", self.namespace, str(self.bin_dir / "vorn-peer"), "status",
             f"{self.host}:{P2P_PORT}"], capture_output=True, timeout=30)
        assert result.returncode == 0, result.stderr
        return dict(re.findall(r"(\w+)=(\S+)", result.stdout.decode()))

    def peers(self):
        fields = self.status()
        return int(fields["peer_known"]), int(fields["peer_verified"])

    @property
    def store_file(self):
        return pathlib.Path(f"{self.chain}.peers-lan")

    def stop(self):
        stop_process(self.process)


def wait_for(condition, what):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.2)
    raise AssertionError(f"{what} not reached within {WAIT} s")


def store_entries(path):
    data = path.read_bytes()
    return int.from_bytes(data[77:81], "little")


def test_lan_discovery_finds_verifies_stores_and_reloads_peers(
        namespaces, bin_dir, network, tmp_path):
    nodes = [NamespacedNode(bin_dir, network, namespaces, i, tmp_path / f"chain{i}")
             for i in (1, 2, 3)]
    first, second, third = nodes
    try:
        first.start()
        assert first.peers() == (0, 0)
        assert not first.store_file.exists()

        second.start([first])
        # The second node verifies the first and writes its store; the first learnt the
        # second from its announcement and verifies it with an exchange of its own.
        wait_for(lambda: second.peers() == (1, 1), "second verifies first")
        wait_for(lambda: first.peers() == (1, 1), "first verifies second")
        assert store_entries(second.store_file) == 1
        assert len(second.store_file.read_bytes()) == 145 + 8

        # The third is told only of the second, and finds the first through discovery.
        third.start([second])
        wait_for(lambda: third.peers() == (2, 2), "third discovers first")
        wait_for(lambda: first.peers() == (2, 2), "first learns third")
        assert store_entries(third.store_file) == 2

        # Restarted without configured peers, a node knows its verified peers again.
        third.stop()
        third.start()
        assert third.peers() == (2, 2)
    finally:
        for node in nodes:
            node.stop()
