"""A chain across several files, written and read by the Windows build under Wine: the
Windows node follows a Linux node and goes on mining into CHAIN.2, CHAIN.3 ... with a file
limit of a few kilobytes (VORN_TEST_JOURNAL_FILE_BYTES), comes back from its store and by a
full replay, and its readers say byte for byte what the Linux ones say about the same files;
a missing or foreign continuation is named as on Linux."""

import ctypes
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import time

import pytest

import node_harness
from conftest import run_wine, write_wine_wrappers
from node_harness import DEV_SEED, LOOPBACK, NodeProcess
from test_chain_files import (DAMAGE_MESSAGES, FILE_BYTES, VERIFIED, continuations, copy_of,
                              damage, restarts_and_goes_on, started_state, state_of, without_store)
from test_console_programs import status_at_height

PAID_HEIGHT = 103
# Blocks the Windows node mines itself after following, so that it opens files of its own.
OWN_BLOCKS = 30


def linux_run(program, *args):
    """Like run_wine for a Linux program: bytes, for comparing byte for byte."""
    result = subprocess.run([str(program), *map(str, args)], capture_output=True,
                            stdin=subprocess.DEVNULL, timeout=node_harness.CLIENT_TIMEOUT)
    return result.returncode, result.stdout, result.stderr


@pytest.fixture(scope="module")
def small_files():
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("VORN_TEST_JOURNAL_FILE_BYTES", FILE_BYTES)
        yield


@pytest.fixture(scope="module")
def dev_address(linux_bin):
    code, out, err = node_harness.run(linux_bin["local"] / "vorn-devtx", "address", DEV_SEED)
    assert code == 0, err
    return out.strip()


@pytest.fixture(scope="module")
def windows_chain(small_files, linux_bin, windows_bin, dev_address, tmp_path_factory):
    """A stopped Windows node's directory: 103 blocks followed from a Linux node (block 102
    holds a signed payment) and OWN_BLOCKS it mined itself, in files of FILE_BYTES; the
    payment's file; the node's state when it stopped; and what the Windows readers said
    while it ran."""
    base = tmp_path_factory.mktemp("chain-across-files")
    directory, payment = base / "windows", base / "payment"
    source = NodeProcess(linux_bin["local"], "local", base / "linux" / "chain")
    for folder in (directory, source.chain.parent):
        folder.mkdir()
    node = NodeProcess(write_wine_wrappers(base / "wine", windows_bin["local"]), "local",
                       directory / "chain")
    try:
        source.start()
        for count in (100, 1):
            assert source.mine(dev_address, count)[0] == 0
        code, _, err = node_harness.run(linux_bin["local"] / "vorn-devtx", "pay", source.chain,
                                        DEV_SEED, 0, 1000, payment)
        assert code == 0, err
        assert source.submit(payment)[0] == 0
        assert source.mine(dev_address, 2)[0] == 0

        node.extra_args = [f"{LOOPBACK}:{source.p2p_port}"]
        node.start()
        status_at_height(node, PAID_HEIGHT)
        source.stop()
        code, out, err = node.mine(dev_address, OWN_BLOCKS)
        assert (code, err) == (0, ""), out
        state = state_of(node)
        live = readers(run_wine, windows_bin["local"], node.chain, payment, dev_address,
                       PAID_HEIGHT + OWN_BLOCKS)
    finally:
        node.stop()
        source.stop()
    assert state["height"] == str(PAID_HEIGHT + OWN_BLOCKS)
    return directory, payment, state, live


def test_windows_node_writes_and_comes_back_to_the_same_chain(windows_chain, small_files,
                                                              linux_bin, windows_bin, tmp_path):
    directory, _, written, _ = windows_chain
    chain = copy_of(windows_chain, tmp_path / "node")
    files = [chain, *continuations(chain)]
    assert len(files) >= 3
    assert all(path.stat().st_size <= int(FILE_BYTES) for path in files)

    # Linux reads the files the Windows node wrote to the same chain.
    code, out, err = node_harness.run(linux_bin["local"] / "vorn", "verify-local", chain)
    assert (code, err) == (0, "")
    assert VERIFIED.fullmatch(out).groups() == (written["height"], written["utxos"])
    linux_copy = copy_of(windows_chain, tmp_path / "linux")
    without_store(linux_copy)
    assert started_state(linux_bin["local"], linux_copy) == written

    wrappers = write_wine_wrappers(tmp_path / "wine", windows_bin["local"])
    assert started_state(wrappers, chain) == written
    without_store(chain)
    assert started_state(wrappers, chain) == written
    # The replay wrote a new store; the files themselves were only read.
    assert [path.read_bytes() for path in files] == [
        path.read_bytes() for path in [directory / "chain", *continuations(directory / "chain")]]


def readers(run, bin_dir, chain, payment, address, height):
    exe = ".exe" if run is run_wine else ""
    return {
        "verify": run(bin_dir / f"vorn{exe}", "verify-local", chain),
        "paid block": run(bin_dir / f"vorn{exe}", "block", chain, PAID_HEIGHT - 1),
        "last block": run(bin_dir / f"vorn{exe}", "block", chain, height),
        "balance": run(bin_dir / f"vorn-wallet{exe}", "balance-address", address, chain),
        "payment": run(bin_dir / f"vorn-wallet{exe}", "payment-status", chain, payment),
    }


@pytest.mark.parametrize("store", ["with store", "without store", "node running"])
def test_windows_readers_agree_with_linux_byte_for_byte(store, windows_chain, linux_bin,
                                                        windows_bin, dev_address, tmp_path):
    _, payment, written, live = windows_chain
    chain = copy_of(windows_chain, tmp_path / "node")
    if store == "without store":
        without_store(chain)
    height = int(written["height"])
    windows = live if store == "node running" else readers(
        run_wine, windows_bin["local"], chain, payment, dev_address, height)
    linux = readers(linux_run, linux_bin["local"], chain, payment, dev_address, height)
    assert windows == linux
    assert all(code == 0 and err == b"" for code, _, err in linux.values())
    assert linux["payment"][1].startswith(f"confirmed height={PAID_HEIGHT - 1} ".encode())
    # The last block lies in a later file than the first.
    assert len(continuations(chain)) >= 2


@pytest.mark.parametrize("how, message", DAMAGE_MESSAGES)
def test_a_missing_or_foreign_continuation_is_named_as_on_linux(
        how, message, windows_chain, linux_bin, windows_bin, dev_address, tmp_path):
    chain = copy_of(windows_chain, tmp_path / "node")
    named = message.format(damage(chain, how)).encode()

    for program, args in (("vorn", ("verify-local", chain)),
                          ("vorn-wallet", ("balance-address", dev_address, chain))):
        windows = run_wine(windows_bin["local"] / f"{program}.exe", *args)
        linux = linux_run(linux_bin["local"] / program, *args)
        assert named in linux[2]
        assert windows == linux

    node = NodeProcess(write_wine_wrappers(tmp_path / "wine", windows_bin["local"]), "local",
                       chain)
    with pytest.raises(AssertionError, match=re.escape(named.decode())):
        node.start()


def kill_when_placed(node, name, miner):
    """Kills the node with SIGKILL as soon as a file `name` is put in place beside its chain
    (told by inotify, far sooner than polling could): the moment a new continuation holds
    its header and its first frame is being written, or about to be."""
    libc = ctypes.CDLL(None, use_errno=True)
    watch = libc.inotify_init1(os.O_NONBLOCK)
    assert watch >= 0, os.strerror(ctypes.get_errno())
    try:
        in_create, in_moved_to = 0x100, 0x80
        assert libc.inotify_add_watch(watch, bytes(node.chain.parent), in_create | in_moved_to) >= 0
        deadline = time.monotonic() + 120
        while True:
            if not select.select([watch], [], [], 1)[0]:
                assert miner.poll() is None and time.monotonic() < deadline, f"no {name}"
                continue
            events = os.read(watch, 65536)
            while events:
                size = struct.unpack_from("iIII", events)[3]
                if events[16:16 + size].rstrip(b"\0") == name.encode():
                    node.process.send_signal(signal.SIGKILL)
                    return
                events = events[16 + size:]
    finally:
        os.close(watch)


def test_a_kill_as_the_windows_node_opens_a_new_file_loses_nothing_committed(
        small_files, linux_bin, windows_bin, dev_address, tmp_path):
    chain = tmp_path / "chain"
    node = NodeProcess(write_wine_wrappers(tmp_path / "wine", windows_bin["local"]), "local",
                       chain)
    try:
        node.start()
        miner = subprocess.Popen(
            [str(linux_bin["local"] / "vorn-peer"), "mine", str(node.control_port),
             dev_address, "100", "--control-file", str(node.control_file)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        kill_when_placed(node, "chain.2", miner)
        node.wait_exit()
        miner.wait(timeout=node_harness.CLIENT_TIMEOUT)
    finally:
        node.stop()
    # Every block in the full file was committed before the new one was begun.
    (tmp_path / "first").mkdir()
    shutil.copyfile(chain, tmp_path / "first" / "chain")
    height = restarts_and_goes_on(node, linux_bin["local"], dev_address)
    code, out, err = node_harness.run(linux_bin["local"] / "vorn", "verify-local",
                                      tmp_path / "first" / "chain")
    assert code == 0, err
    assert height >= int(VERIFIED.fullmatch(out).group(1)) > 0
