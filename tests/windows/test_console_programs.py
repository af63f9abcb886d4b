"""The Windows console programs under Wine: the same bytes as on Linux, the same files, and
the same wire protocol in both directions."""

import time

import pytest

import node_harness
from conftest import WINDOWS_BUILD, run_wine
from node_harness import LOOPBACK, NodeProcess

PROFILES = ("mainnet", "local")


def status_at_height(node, height, timeout=60):
    """The node's local status once it reports `height`; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        code, out, _ = node.local_status()
        if code == 0 and f" height={height} " in out:
            return out
        assert time.monotonic() < deadline, f"never reached height {height}: {out}"
        time.sleep(1)


@pytest.mark.parametrize("profile", PROFILES)
def test_info_matches_linux_byte_for_byte(profile, windows_bin, linux_bin):
    code, out, err = run_wine(windows_bin[profile] / "vorn.exe", "info")
    linux = node_harness.subprocess.run([str(linux_bin[profile] / "vorn"), "info"],
                                        capture_output=True)
    assert (code, err) == (0, b"")
    # Binary standard output: line feeds alone, never a carriage return.
    assert b"\r" not in out
    assert out == linux.stdout


@pytest.mark.parametrize("profile", PROFILES)
def test_usage_goes_to_standard_error_with_exit_2(profile, windows_bin, linux_bin):
    code, out, err = run_wine(windows_bin[profile] / "vorn-peer.exe")
    linux = node_harness.subprocess.run([str(linux_bin[profile] / "vorn-peer")],
                                        capture_output=True)
    assert (code, out) == (2, b"")
    assert err == linux.stderr


@pytest.mark.parametrize("program", ["vorn.exe", "vorn-peer.exe", "vorn-wallet.exe"])
def test_unpaired_surrogate_argument_exits_64_silently(program, windows_bin):
    probe = WINDOWS_BUILD / "test-helpers" / "window_probe.exe"
    code, out, err = run_wine(probe, "lone-surrogate", windows_bin["local"] / program, "info")
    assert (code, out, err) == (64, b"", b"")
    # The same program with a well-formed argument does run.
    code, _, _ = run_wine(windows_bin["local"] / program, "info", "x\u00e9y")
    assert code in (0, 2)


def test_mainnet_header_only_journal_verifies(tmp_path, windows_bin, linux_bin):
    # A fresh mainnet node writes a journal of one frame holding no block beyond genesis.
    chain = tmp_path / "chain"
    node = NodeProcess(linux_bin["mainnet"], "mainnet", chain).start()
    node.stop()
    linux = node_harness.subprocess.run(
        [str(linux_bin["mainnet"] / "vorn"), "verify-mainnet", str(chain)], capture_output=True)
    assert linux.returncode == 0, linux.stderr
    code, out, err = run_wine(windows_bin["mainnet"] / "vorn.exe", "verify-mainnet", chain)
    assert (code, err) == (0, b"")
    assert out == linux.stdout


@pytest.mark.parametrize("profile", PROFILES)
def test_windows_node_and_linux_node_answer_each_other(profile, tmp_path, wine_wrappers,
                                                       linux_bin):
    windows_node = NodeProcess(wine_wrappers(profile), profile, tmp_path / "win-chain")
    linux_node = NodeProcess(linux_bin[profile], profile, tmp_path / "linux-chain")
    try:
        windows_node.start()
        linux_node.start()
        # The Linux client asks the Windows node; the Windows client asks the Linux node.
        code, out, err = node_harness.run(linux_bin[profile] / "vorn-peer", "status",
                                          f"{LOOPBACK}:{windows_node.p2p_port}")
        assert (code, err) == (0, "")
        assert out.startswith(f"network={profile} height=0 ")
        code, out, err = windows_node.client("status", f"{LOOPBACK}:{linux_node.p2p_port}")
        assert (code, err) == (0, "")
        assert out.startswith(f"network={profile} height=0 ")
        # The control channel works on Windows too: the secret file it wrote is read back.
        code, out, err = windows_node.local_status()
        assert (code, err) == (0, "")
        assert out.startswith(f"network={profile} height=0 ")
    finally:
        windows_node.stop()
        linux_node.stop()


def test_windows_and_linux_local_nodes_sync_mined_blocks(tmp_path, wine_wrappers, linux_bin):
    linux_node = NodeProcess(linux_bin["local"], "local", tmp_path / "linux-chain").start()
    windows_node = None
    try:
        code, address, err = node_harness.run(linux_bin["local"] / "vorn-devtx", "address",
                                              node_harness.DEV_SEED)
        assert code == 0, err
        code, out, err = linux_node.mine(address.strip(), 5)
        assert (code, err) == (0, ""), out
        windows_node = NodeProcess(wine_wrappers("local"), "local", tmp_path / "win-chain",
                                   extra_args=[f"{LOOPBACK}:{linux_node.p2p_port}"]).start()
        linux_tip = linux_node.status()[1].split()[2]
        out = status_at_height(windows_node, 5)
        assert out.split()[2] == linux_tip
        # And back: blocks mined by the Windows node reach the Linux node.
        linux_node.stop()
        linux_node.extra_args = [f"{LOOPBACK}:{windows_node.p2p_port}"]
        linux_node.start()
        code, out, err = windows_node.mine(address.strip(), 2)
        assert (code, err) == (0, ""), out
        status_at_height(linux_node, 7)
    finally:
        if windows_node is not None:
            windows_node.stop()
        linux_node.stop()
