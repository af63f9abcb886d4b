"""Real vorn-peer processes on loopback: start them, talk to them, always stop them.

Every wait here is bounded: processes by time-outs, sockets by deadlines, loops by counts.
"""

import hashlib
import hmac
import os
import pathlib
import select
import shutil
import socket
import struct
import subprocess
import time

LOOPBACK = "127.0.0.1"
CLIENT_TIMEOUT = 60
BANNER_TIMEOUT = 30
STOP_TIMEOUT = 10
REPLY_TIMEOUT = 15

# The network field of a frame: the network identifier as a little-endian 32-bit number.
NETWORK_BYTES = {"mainnet": b"2MRV", "local": b"1RRV"}
HEADER_BYTES = 13
CONTROL_DOMAIN = b"VORN/local-control/1"
EMPTY_SHA3_512 = hashlib.sha3_512(b"").hexdigest()
# A development key for vorn-devtx; its seed is no secret.
DEV_SEED = "11" * 32


def run(program, *args, timeout=CLIENT_TIMEOUT):
    """Runs a program to its end: (exit code, standard output, standard error) as text."""
    result = subprocess.run([str(program), *map(str, args)], capture_output=True,
                            timeout=timeout)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind((LOOPBACK, 0))
        return probe.getsockname()[1]


def free_port_pair(taken=None):
    """Two distinct free ports; with `taken`, that port and one free port beside it."""
    first = free_port() if taken is None else taken
    for _ in range(50):
        second = free_port()
        if second != first:
            return first, second
    raise AssertionError("no second free port")


def stop_process(process):
    """Ends a server process a test started, politely first, and closes its pipes."""
    if process is None:
        return
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=STOP_TIMEOUT)
    for stream in (process.stdout, process.stderr):
        if stream is not None and not stream.closed:
            stream.close()


def genesis_id(bin_dir):
    code, out, err = run(bin_dir / "vorn", "info")
    assert code == 0, err
    line = out.splitlines()[2]
    assert line.startswith("Genesis ")
    return line.removeprefix("Genesis ")


class NodeProcess:
    """One `vorn-peer serve` process on two free loopback ports, or on the P2P port the test
    chose beforehand (`p2p_port`) and a free control port."""

    def __init__(self, bin_dir, network, chain, extra_args=(), p2p_port=None):
        self.bin_dir = pathlib.Path(bin_dir)
        self.network = network
        self.chain = pathlib.Path(chain)
        self.extra_args = list(extra_args)
        self.process = None
        self.fixed_p2p_port = p2p_port
        self.p2p_port = None
        self.control_port = None

    @property
    def peer_program(self):
        return self.bin_dir / "vorn-peer"

    @property
    def control_file(self):
        return pathlib.Path(f"{self.chain}.control")

    def expected_banner(self):
        return (f"VORN 0.9.0-{self.network} {self.network} P2P {LOOPBACK}:{self.p2p_port} "
                f"control {LOOPBACK}:{self.control_port} private interface transport "
                f"discovery off\n")

    def start(self, attempts=5):
        """Starts the node and returns once its banner is out; retries when another process
        took one of the chosen ports between the probe and the node's bind."""
        assert self.process is None or self.process.poll() is not None, "already running"
        for _ in range(attempts):
            self.p2p_port, self.control_port = free_port_pair(self.fixed_p2p_port)
            self.process = subprocess.Popen(
                [str(self.peer_program), "serve", str(self.chain), str(self.p2p_port),
                 "--control-port", str(self.control_port), *self.extra_args],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            banner = self._read_banner()
            if banner is not None:
                assert banner == self.expected_banner()
                return self
            code, err = self.wait_exit()
            if "listen bind" not in err:
                raise AssertionError(f"node did not start: exit {code}, stderr {err!r}")
        raise AssertionError("no free port pair for the node after several attempts")

    def _read_banner(self):
        """The first line of standard output, or None when the process ended before it."""
        fd = self.process.stdout.fileno()
        data = b""
        deadline = time.monotonic() + BANNER_TIMEOUT
        while b"\n" not in data:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                self.stop()
                raise AssertionError(f"no banner within {BANNER_TIMEOUT} s: {data!r}")
            readable, _, _ = select.select([fd], [], [], remaining)
            if not readable:
                continue
            chunk = os.read(fd, 4096)
            if not chunk:
                return None
            data += chunk
        return data.decode()

    def running(self):
        return self.process is not None and self.process.poll() is None

    def wait_exit(self, timeout=STOP_TIMEOUT * 3):
        """Waits for the process to end on its own: (exit code, standard error)."""
        _, err = self.process.communicate(timeout=timeout)
        return self.process.returncode, err.decode()

    def stop(self):
        stop_process(self.process)

    # The node's own client commands, as a user runs them.
    def client(self, *args):
        return run(self.peer_program, *args)

    def status(self):
        return self.client("status", f"{LOOPBACK}:{self.p2p_port}")

    def local_status(self, control_file=None):
        return self.client("local-status", self.control_port, "--control-file",
                           control_file or self.control_file)

    def mine(self, address, count):
        return self.client("mine", self.control_port, address, count, "--control-file",
                           self.control_file)

    def submit(self, transaction_file):
        return self.client("submit", f"{LOOPBACK}:{self.p2p_port}", transaction_file)


# Raw frames, for what the client commands cannot send.

def frame(network, command, payload=b"", *, length=None, version=1, magic=None):
    """A frame's bytes; `length`, `version` and `magic` override the header's fields."""
    magic = NETWORK_BYTES[network] if magic is None else magic
    length = len(payload) if length is None else length
    return magic + struct.pack("<I", version) + command + struct.pack("<I", length) + payload


def connect(port, timeout=REPLY_TIMEOUT):
    return socket.create_connection((LOOPBACK, port), timeout=timeout)


def receive_exactly(sock, count, deadline):
    """`count` bytes, or fewer when the peer ended the connection first."""
    data = b""
    while len(data) < count:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise TimeoutError(f"no complete reply before the deadline: {data!r}")
        sock.settimeout(remaining)
        try:
            chunk = sock.recv(count - len(data))
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            break
        data += chunk
    return data


def read_reply(sock, network, timeout=REPLY_TIMEOUT):
    """One reply frame: (command byte, payload), or None when the node closed the
    connection without answering (the listener's refusal of a connection)."""
    deadline = time.monotonic() + timeout
    header = receive_exactly(sock, HEADER_BYTES, deadline)
    if not header:
        return None
    assert len(header) == HEADER_BYTES, f"truncated reply header {header!r}"
    magic, version, command, length = struct.unpack("<4sIcI", header)
    assert (magic, version) == (NETWORK_BYTES[network], 1), header
    payload = receive_exactly(sock, length, deadline)
    assert len(payload) == length, "truncated reply payload"
    return command, payload


def assert_closed(sock, timeout=REPLY_TIMEOUT):
    """The node sends nothing more and ends the connection."""
    assert receive_exactly(sock, 1, time.monotonic() + timeout) == b""


def exchange(port, network, data, timeout=REPLY_TIMEOUT):
    """Sends `data` on a fresh connection and reads the one reply (see read_reply)."""
    with connect(port, timeout) as sock:
        sock.sendall(data)
        return read_reply(sock, network, timeout)


def exchange_batch(requests, network, timeout=REPLY_TIMEOUT):
    """Opens one connection per (port, data), sends on all of them, then reads every reply:
    the requests are in the node at the same time."""
    sockets = []
    try:
        for port, data in requests:
            sock = connect(port, timeout)
            sockets.append(sock)
            sock.sendall(data)
        return [read_reply(sock, network, timeout) for sock in sockets]
    finally:
        for sock in sockets:
            sock.close()


def seal(secret, genesis_hex, command, body=b"", timestamp=None, nonce=None):
    """A control envelope as a client seals it: nonce, timestamp, body, then the tag."""
    nonce = os.urandom(32) if nonce is None else nonce
    timestamp = int(time.time()) if timestamp is None else timestamp
    signed = nonce + struct.pack("<Q", timestamp) + body
    message = CONTROL_DOMAIN + bytes.fromhex(genesis_hex) + command + signed
    return signed + hmac.new(secret, message, hashlib.sha3_256).digest()


def control_status(node, genesis_hex):
    """Seconds the node took to answer one status request on its control port (never rate
    limited), and the status text's name=value fields."""
    secret = node.control_file.read_bytes()
    request = frame(node.network, b"S", seal(secret, genesis_hex, b"S"))
    started = time.monotonic()
    reply = exchange(node.control_port, node.network, request)
    elapsed = time.monotonic() - started
    assert reply is not None and reply[0] == b"S", reply
    fields = dict(item.split("=", 1) for item in reply[1].decode().split() if "=" in item)
    return elapsed, fields


def slowest_status_until(node, genesis_hex, done, timeout, interval=0.02):
    """Asks for the status on the control port back to back until `done(fields)` holds; the
    slowest answer's time in seconds. Fails when `timeout` seconds pass first."""
    slowest = 0.0
    deadline = time.monotonic() + timeout
    while True:
        elapsed, fields = control_status(node, genesis_hex)
        slowest = max(slowest, elapsed)
        if done(fields):
            return slowest
        assert time.monotonic() < deadline, f"not reached within {timeout} s: {fields}"
        time.sleep(interval)


def copy_chain(chain, directory, with_mempool):
    """A copy of `chain` as `directory`/chain (a new folder), with its saved mempool or not."""
    directory.mkdir()
    copy = directory / "chain"
    shutil.copy(chain, copy)
    if with_mempool:
        shutil.copy(f"{chain}.mempool", f"{copy}.mempool")
    return copy
