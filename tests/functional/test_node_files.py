"""The programs' files on disk: what a crash leaves behind, paths that are not regular files,
start-ups that fail, and standard output that cannot be written."""

import os
import socket
import struct
import subprocess
import threading

import pytest

from node_harness import LOOPBACK, free_port_pair, frame, run

# Long enough for any honest run; a program that waits on a pipe meets it instead.
PROMPT = 20
FRAME_HEADER = struct.Struct("<4sIcI")


def serve(bin_dir, chain, p2p_port=None, control_port=None):
    if p2p_port is None:
        p2p_port, control_port = free_port_pair()
    return run(bin_dir / "vorn-peer", "serve", chain, p2p_port, "--control-port", control_port,
               timeout=PROMPT)


def names(directory):
    return sorted(os.listdir(directory))


@pytest.fixture
def used_chain(start_node, tmp_path):
    """A directory holding a chain, its lock, control, log and mempool files from a node that
    ran and was stopped."""
    directory = tmp_path / "used"
    directory.mkdir()
    node = start_node(directory / "chain")
    node.stop()
    assert names(tmp_path / "used") == ["chain", "chain.control", "chain.lock", "chain.log",
                                        "chain.mempool", "chain.state", "chain.state-lock"]
    return node


# A crash while appending can leave the file grown by bytes that never reached the device.
@pytest.mark.parametrize("damage", ["header and zero bytes", "zero tail", "zero marker"])
def test_zero_filled_journal_leftovers_load_and_restart(used_chain, bin_dir, network, damage):
    chain = used_chain.chain
    journal = chain.read_bytes()
    if damage == "header and zero bytes":
        chain.write_bytes(journal[:73] + bytes(300))
    elif damage == "zero tail":
        chain.write_bytes(journal + bytes(300))
    else:
        chain.write_bytes(journal[:-8] + bytes(8))

    verified = run(bin_dir / "vorn", f"verify-{network}", chain)
    assert verified == (0, "Verified height=0 UTXOs=0\n", "")
    used_chain.start()
    used_chain.stop()
    # The restarted node's first write cut the leftovers off.
    assert chain.read_bytes()[:73] == journal[:73]
    assert run(bin_dir / "vorn", f"verify-{network}", chain) == verified


def test_paths_that_are_not_regular_files_fail_at_once(bin_dir, network, tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    port = f"{LOOPBACK}:{free_port_pair()[0]}"
    cases = [
        (["vorn", f"verify-{network}", fifo], "snapshot open"),
        (["vorn", "block", fifo, "0"], "snapshot open"),
        (["vorn-peer", "local-status", "40002", "--control-file", fifo], "file open"),
        (["vorn-peer", "submit", port, fifo], "transaction open"),
        (["vorn-peer", "submit", port, "/dev/zero"], "transaction open"),
    ]
    for (program, *args), message in cases:
        assert run(bin_dir / program, *args, timeout=PROMPT) == (1, "", message + "\n"), args


def test_node_refuses_a_chain_path_that_is_a_pipe_and_leaves_nothing(bin_dir, tmp_path):
    chain = tmp_path / "chain"
    os.mkfifo(chain)
    assert serve(bin_dir, chain) == (1, "", "snapshot open\n")
    assert names(tmp_path) == ["chain"]


def test_node_refuses_a_lock_file_that_is_a_link_and_creates_nothing(bin_dir, tmp_path):
    (tmp_path / "chain.lock").symlink_to(tmp_path / "elsewhere")
    assert serve(bin_dir, tmp_path / "chain") == \
        (1, "", "database is already in use or cannot be locked\n")
    assert names(tmp_path) == ["chain.lock"]


def test_node_refuses_a_mempool_file_that_is_a_pipe(used_chain, bin_dir):
    mempool = used_chain.chain.parent / "chain.mempool"
    mempool.unlink()
    os.mkfifo(mempool)
    assert serve(bin_dir, used_chain.chain) == (1, "", "file open\n")


def test_failed_start_leaves_no_file_of_its_own(start_node, bin_dir, tmp_path):
    running = start_node()
    fresh = tmp_path / "fresh"
    fresh.mkdir()
    port_taken = serve(bin_dir, fresh / "chain", running.p2p_port, free_port_pair()[1])
    assert port_taken == (1, "", "listen bind\n")
    assert names(fresh) == []


def test_failed_start_keeps_the_files_that_were_there(used_chain, start_node, bin_dir):
    directory = used_chain.chain.parent
    journal = used_chain.chain.read_bytes()
    running = start_node()
    port_taken = serve(bin_dir, used_chain.chain, running.p2p_port, free_port_pair()[1])
    assert port_taken == (1, "", "listen bind\n")
    assert names(directory) == ["chain", "chain.control", "chain.lock", "chain.log",
                                "chain.mempool", "chain.state", "chain.state-lock"]
    assert used_chain.chain.read_bytes() == journal


def test_start_removes_leftover_temporary_files_of_its_own_files_only(used_chain):
    directory = used_chain.chain.parent
    digits = "0123456789abcdef" * 2
    leftovers = [f"chain.tmp.{digits}", f"chain.mempool.tmp.{digits}",
                 f"chain.control.tmp.{digits}"]
    others = [f"chain.mempool.tmp.{digits[:-1]}", f"chain.mempool.tmp.{digits.upper()}",
              f"chain.lock.tmp.{digits}", f"other.tmp.{digits}", f"chain.tmp.{digits}.keep",
              "chain.mempool.tmp."]
    for name in leftovers + others:
        (directory / name).write_bytes(b"left over")
    used_chain.start()
    assert names(directory) == sorted(["chain", "chain.control", "chain.lock", "chain.log",
                                       "chain.mempool", "chain.state", "chain.state-lock"] +
                                      others)


@pytest.mark.parametrize("program, args", [("vorn", ["info"]),
                                           ("vorn-devtx", ["address", "11" * 32])])
def test_standard_output_that_cannot_be_written_fails(bin_dir, program, args):
    with open("/dev/full", "wb") as full:
        result = subprocess.run([str(bin_dir / program), *args], stdout=full,
                                stderr=subprocess.PIPE, timeout=PROMPT)
    assert (result.returncode, result.stderr) == (1, b"standard output write failed\n")

    # A pipe whose reader has gone: the same, not a silent death by signal.
    reader, writer = os.pipe()
    os.close(reader)
    try:
        result = subprocess.run([str(bin_dir / program), *args], stdout=writer,
                                stderr=subprocess.PIPE, timeout=PROMPT)
    finally:
        os.close(writer)
    assert (result.returncode, result.stderr) == (1, b"standard output write failed\n")


@pytest.mark.parametrize("program", ["vorn", "vorn-peer"])
def test_program_name_that_is_not_utf8_exits_64_silently(bin_dir, program):
    result = subprocess.run([b"vorn\xff", b"info"], executable=bin_dir / program,
                            capture_output=True, timeout=PROMPT)
    assert (result.returncode, result.stdout, result.stderr) == (64, b"", b"")


class OneReplyServer:
    """Answers one request on a loopback port with a reply frame of our choosing."""

    def __init__(self, network, command, payload):
        self.reply = frame(network, command, payload)
        self.listener = socket.create_server((LOOPBACK, 0))
        self.listener.settimeout(PROMPT)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._answer, daemon=True)
        self.thread.start()

    def _answer(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        with connection:
            connection.settimeout(PROMPT)
            header = b""
            while len(header) < FRAME_HEADER.size:
                header += connection.recv(FRAME_HEADER.size - len(header))
            remaining = FRAME_HEADER.unpack(header)[3]
            while remaining:
                remaining -= len(connection.recv(remaining))
            connection.sendall(self.reply)

    def close(self):
        self.listener.close()
        self.thread.join(PROMPT)


HOSTILE = b"bad\x1b[31mred\x07\r\nnext\x7f\xc2\x9b\xff end \xc3\xa9\x01"
SHOWN = "bad\\x1b[31mred\\x07\\x0d\nnext\\x7f\\xc2\\x9b\\xff end \u00e9\\x01"


@pytest.mark.parametrize("command", ["status", "submit"])
def test_texts_from_another_node_are_printed_with_controls_escaped(bin_dir, network, tmp_path,
                                                                  command):
    transaction = tmp_path / "tx"
    transaction.write_bytes(b"any bytes")
    server = OneReplyServer(network, b"E", HOSTILE + b"\x00tail")
    try:
        args = [f"{LOOPBACK}:{server.port}"] + ([transaction] if command == "submit" else [])
        result = run(bin_dir / "vorn-peer", command, *args, timeout=PROMPT)
    finally:
        server.close()
    assert result == (1, "", SHOWN + "\\x00tail\n")


def test_status_text_from_another_node_is_printed_with_controls_escaped(bin_dir, network):
    server = OneReplyServer(network, b"S", HOSTILE + b"\x00tail")
    try:
        result = run(bin_dir / "vorn-peer", "status", f"{LOOPBACK}:{server.port}",
                     timeout=PROMPT)
    finally:
        server.close()
    assert result == (0, SHOWN + "\\x00tail\n", "")
