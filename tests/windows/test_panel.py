"""The panel under Wine with a virtual screen, started the way a user starts it: VORN.exe,
then (in place of PowerShell running START.ps1) app\\vorn-panel.exe. It runs a local node on
its data folder, shows the node's status and follows the mining mode it is given."""

import shutil
import subprocess
import time

import pytest

import node_harness
from conftest import ARTEFACTS, WINDOWS_BUILD, run_wine, wine_environment
from node_harness import free_port_pair
from test_launcher import standin_powershell  # noqa: F401  (the same stand-in)

TITLE = "VORN panel (local)"
PROBE = WINDOWS_BUILD / "test-helpers" / "window_probe.exe"


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def panel_texts():
    code, out, _ = run_wine(PROBE, "texts", TITLE, timeout=60)
    if code != 0:
        return None
    lines = out.decode().splitlines()
    # Labels and values alternate in the window's order.
    return {lines[i]: lines[i + 1] for i in range(0, 20, 2)} if len(lines) >= 20 else None


def wait_for(condition, timeout=90):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        texts = panel_texts()
        if texts is not None and condition(texts):
            return texts
        time.sleep(1)
    raise AssertionError(f"the panel did not get there: {panel_texts()}")


def test_panel_runs_a_node_and_shows_its_status(tmp_path, screen, windows_bin, linux_bin):
    folder = tmp_path / "VORN"
    (folder / "app").mkdir(parents=True)
    shutil.copyfile(WINDOWS_BUILD / "launcher-test" / "VORN-test.exe", folder / "VORN.exe")
    shutil.copyfile(WINDOWS_BUILD / "local" / "app" / "vorn-panel.exe",
                    folder / "app" / "vorn-panel.exe")
    (folder / "app" / "START.ps1").write_text("# the panel script\n")
    for program in ("vorn-peer.exe", "vorn-wallet.exe"):
        shutil.copyfile(windows_bin["local"] / program, folder / program)
    appdata = tmp_path / "appdata"
    appdata.mkdir()
    data = appdata / "local"
    p2p, control = free_port_pair()
    log = tmp_path / "standin.txt"
    launcher = subprocess.Popen(
        ["wine", str(folder / "VORN.exe")],
        env=wine_environment({"VORN_PANEL_DATA": windows_path(appdata),
                              "VORN_PANEL_P2P_PORT": str(p2p),
                              "VORN_PANEL_CONTROL_PORT": str(control),
                              "VORN_STANDIN_RUN_PANEL": "1", "VORN_STANDIN_LOG": str(log),
                              "VORN_TEST_MESSAGE_LOG": str(tmp_path / "messages.txt")}),
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # A refresh fills the fields one after the other; the wallet's comes last.
        texts = wait_for(lambda t: t["Node"].startswith("running") and t["Height"] == "0"
                         and t["Wallet"] != "")
        assert texts["Network"] == "local"
        assert texts["Wallet"].startswith("no wallet file")
        assert (data / "chain").exists() and (data / "chain.control").exists()

        # Blocks mined into the panel's node, by the Linux client over the control channel.
        code, address, err = node_harness.run(linux_bin["local"] / "vorn-devtx", "address",
                                              node_harness.DEV_SEED)
        assert code == 0, err
        code, out, err = node_harness.run(linux_bin["local"] / "vorn-peer", "mine", control,
                                          address.strip(), 3, "--control-file",
                                          data / "chain.control")
        assert (code, err) == (0, ""), out
        tip = out.split()[2].removeprefix("tip=")
        texts = wait_for(lambda t: t["Height"] == "3" and t["Peers"] != "")
        assert tip.startswith(texts["Tip"].removesuffix("..."))
        assert texts["Mempool"] == "0 transactions"
        assert texts["Peers"] == "0 known, 0 verified"

        # The mining mode goes through the mode file, and the node follows it.
        code, _, _ = run_wine(PROBE, "click", TITLE, "High")
        assert code == 0
        assert (data / "mining-mode").read_bytes() == b"high\n"
        wait_for(lambda t: t["Mining mode"].startswith("high,"))

        screen.screenshot(ARTEFACTS / "panel.png")

        code, _, _ = run_wine(PROBE, "close", TITLE)
        assert code == 0
        assert launcher.wait(timeout=60) == 0
        # The node the panel started is gone with it.
        code, _, _ = node_harness.run(linux_bin["local"] / "vorn-peer", "status",
                                      f"127.0.0.1:{p2p}")
        assert code == 1
        assert "panel_exit=0" in log.read_text()
    finally:
        if launcher.poll() is None:
            launcher.kill()
            launcher.wait(timeout=30)
