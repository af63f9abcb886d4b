"""Progress lines of long work: drawn on standard error only when that is a terminal, and
wiped when the work ends; pipes and files see exactly what they saw before."""

import os
import pty
import re
import shutil
import subprocess
import time

import pexpect
import pexpect.fdpexpect
import pytest

from node_harness import LOOPBACK, NodeProcess, free_port_pair, stop_process
from test_network_sync import mine, same_chain, skip_unless_local, status_fields, wait_for

# A progress line is redrawn from its start and wiped with spaces: no other control codes.
WIPED_LINE = re.compile(r"^(\r[^\r\n]+)+\r +\r$")


def built_chain(start_node, network, dev_address, tmp_path):
    """A stopped node's chain: 100 blocks on the development network, genesis on mainnet."""
    node = start_node(tmp_path / "chain")
    if network == "local":
        mine(node, dev_address, 100)
    height = status_fields(node)["height"]
    node.stop()
    return node.chain, int(height)


def read_terminal(master, until, timeout=30):
    """What the program wrote to the terminal, until `until()` is true and nothing more
    comes for a moment."""
    terminal = pexpect.fdpexpect.fdspawn(master)
    data = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            data += terminal.read_nonblocking(4096, timeout=0.3)
        except pexpect.EOF:
            break
        except pexpect.TIMEOUT:
            if until():
                break
    return data.decode()


def run_on_terminal(args):
    """Runs a program with standard error on a pseudo-terminal: (code, stdout, terminal)."""
    master, slave = pty.openpty()
    try:
        process = subprocess.Popen([str(a) for a in args], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        terminal = read_terminal(master, lambda: process.poll() is not None)
        out, _ = process.communicate(timeout=30)
        return process.returncode, out.decode(), terminal
    finally:
        os.close(master)


def start_on_terminal(node, terminal):
    """Starts `node` with standard error on the pseudo-terminal `terminal`."""
    for _ in range(5):
        node.p2p_port, node.control_port = free_port_pair()
        node.process = subprocess.Popen(
            [str(node.peer_program), "serve", str(node.chain), str(node.p2p_port),
             "--control-port", str(node.control_port), *node.extra_args],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=terminal)
        if node._read_banner() is not None:
            return
    raise AssertionError("the node did not start")


def readers(bin_dir, network, chain, dev_address):
    """The inspector's verification and the wallet's chain reading of `chain`."""
    return [[bin_dir / "vorn", f"verify-{network}", chain],
            [bin_dir / "vorn-wallet", "balance-address", dev_address, chain]]


def test_pipes_see_no_progress(start_node, bin_dir, network, dev_address, tmp_path):
    chain, height = built_chain(start_node, network, dev_address, tmp_path)
    verify, balance = readers(bin_dir, network, chain, dev_address)
    result = subprocess.run([str(a) for a in verify], capture_output=True, timeout=60)
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout == f"Verified height={height} UTXOs={height}\n".encode()
    result = subprocess.run([str(a) for a in balance], capture_output=True, timeout=60)
    assert (result.returncode, result.stderr) == (0, b"")


def test_loading_on_a_terminal_shows_a_line_and_wipes_it(start_node, bin_dir, network,
                                                          dev_address, tmp_path):
    skip_unless_local(network)
    chain, height = built_chain(start_node, network, dev_address, tmp_path)
    verify, balance = readers(bin_dir, network, chain, dev_address)
    # From the node's state store the balance loads nothing, so nothing is drawn.
    code, out, terminal = run_on_terminal(balance)
    assert (code, terminal) == (0, "")
    from_store = out
    # Without it the chain is replayed, and that shows.
    for name in ("chain.state", "chain.state-lock"):
        (chain.parent / name).unlink()
    for args in (verify, balance):
        code, out, terminal = run_on_terminal(args)
        assert code == 0
        assert WIPED_LINE.match(terminal), repr(terminal)
        assert terminal.startswith("\rLoading chain: ")
    assert out == from_store and out.startswith("total_atoms=")


def test_a_node_shows_loading_and_catching_up_on_a_terminal(start_node, bin_dir, network,
                                                            dev_address, tmp_path):
    skip_unless_local(network)
    source = start_node(tmp_path / "source")
    mine(source, dev_address, 5)
    source.stop()
    chain = tmp_path / "follower"
    shutil.copyfile(source.chain, chain)
    source = start_node(source.chain)
    mine(source, dev_address, 100)

    master, slave = pty.openpty()
    follower = NodeProcess(bin_dir, network, chain, [f"{LOOPBACK}:{source.p2p_port}"])
    try:
        start_on_terminal(follower, slave)
        wait_for(lambda: same_chain(source, follower), what="the follower level with its peer")
        terminal = read_terminal(master, lambda: True, timeout=5)
    finally:
        os.close(slave)
        stop_process(follower.process)
        os.close(master)
    assert terminal.startswith("\rLoading chain: ")
    assert "\rCatching up from peers: " in terminal
    assert re.search(r"\r +\r$", terminal), repr(terminal)


def test_a_node_without_peers_says_so_on_a_terminal_once(bin_dir, network, tmp_path):
    master, slave = pty.openpty()
    node = NodeProcess(bin_dir, network, tmp_path / "alone")
    try:
        start_on_terminal(node, slave)
        terminal = read_terminal(master, lambda: True, timeout=2)
    finally:
        os.close(slave)
        stop_process(node.process)
        os.close(master)
    assert terminal.count("Note: no peers and discovery off") == 1, repr(terminal)
