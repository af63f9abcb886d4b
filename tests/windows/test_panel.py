"""The panel under Wine with a virtual screen, started the way a user starts it: VORN.exe,
then (in place of PowerShell running START.ps1) app\\vorn-panel.exe. It runs a local node on
its data folder, shows the node's status and follows the mining mode it is given."""

import pathlib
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
    """The overview's fields by label."""
    code, out, _ = run_wine(PROBE, "texts", TITLE, timeout=60)
    if code != 0:
        return None
    lines = out.decode().splitlines()
    # On the overview, labels and values alternate in the window's order.
    # The overview's "Network" label, after the page button of that name.
    labels = [i for i, line in enumerate(lines) if line == "Network"]
    start = labels[1] if len(labels) > 1 else len(lines)
    fields = lines[start:start + 22]
    return {fields[i]: fields[i + 1] for i in range(0, 22, 2)} if len(fields) == 22 else None


def wait_for(condition, timeout=90):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        texts = panel_texts()
        if texts is not None and condition(texts):
            return texts
        time.sleep(1)
    raise AssertionError(f"the panel did not get there: {panel_texts()}")


def stop_lines(data):
    """The node's stop lines without their time, each only when it ended the log so far."""
    lines = (data / "chain.log").read_text().splitlines()
    return [line.split(" ", 1)[1] for index, line in enumerate(lines)
            if line.split(" ")[1] == "stopped" and
            (index + 1 == len(lines) or lines[index + 1].split(" ")[1] == "startup")]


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
        assert texts["Wallet"] == "locked"

        # A second panel on the same data folder leaves the first one alone and ends.
        second = subprocess.run(
            ["wine", str(folder / "app" / "vorn-panel.exe")],
            env=wine_environment({"VORN_PANEL_DATA": windows_path(appdata),
                                  "VORN_PANEL_P2P_PORT": str(p2p),
                                  "VORN_PANEL_CONTROL_PORT": str(control)}),
            stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        assert second.returncode == 0
        assert run_wine(PROBE, "ping", TITLE, 10000)[0] == 0
        assert wait_for(lambda t: t["Node"].startswith("running"))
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
        # The panel opens on its wallet's page; the node's buttons are on the overview.
        assert run_wine(PROBE, "click", TITLE, "Overview")[0] == 0
        code, _, _ = run_wine(PROBE, "click", TITLE, "High")
        assert code == 0
        # No wallet is open, so the node's blocks pay nobody's.
        assert (data / "mining-mode").read_bytes() == b"high\nnone\n"
        wait_for(lambda t: t["Mining mode"].startswith("high,"))

        screen.screenshot(ARTEFACTS / "panel.png")

        # "Stop node" reaches a node that has no console: it stops in order and says so as
        # the last line of its log, and a node started again is not stopped by that request.
        assert run_wine(PROBE, "click", TITLE, "Stop node")[0] == 0
        wait_for(lambda t: t["Node"] == "stopped")
        assert stop_lines(data) == ['stopped reason="stop signal" height=3']
        assert run_wine(PROBE, "click", TITLE, "Start node")[0] == 0
        wait_for(lambda t: t["Node"].startswith("running") and t["Height"] == "3")

        code, _, _ = run_wine(PROBE, "close", TITLE)
        assert code == 0
        assert launcher.wait(timeout=90) == 0
        # Closing the window stops the node the same way.
        assert stop_lines(data) == ['stopped reason="stop signal" height=3'] * 2
        # The node the panel started is gone with it.
        code, _, _ = node_harness.run(linux_bin["local"] / "vorn-peer", "status",
                                      f"127.0.0.1:{p2p}")
        assert code == 1
        assert "panel_exit=0" in log.read_text()
    finally:
        if launcher.poll() is None:
            launcher.kill()
            launcher.wait(timeout=30)


def lines_of(path):
    return path.read_text().splitlines() if path.exists() else []


def wait_until(condition, what, timeout=90):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"never happened: {what}"
        time.sleep(0.2)


def programs_running_from(folder):
    """Processes whose command line names a program in `folder`, in Unix or Windows form."""
    names = (str(folder).encode(), windows_path(folder).encode())
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        try:
            command = (entry / "cmdline").read_bytes() if entry.name.isdigit() else b""
        except OSError:
            continue
        if any(name in command for name in names):
            found.append(command.replace(b"\0", b" ").decode(errors="replace"))
    return found


def test_panel_answers_while_its_status_query_hangs(tmp_path, screen):
    # The vorn-peer.exe beside the panel is a stand-in whose status queries answer only when
    # the test lets them (or never, as a node too busy to answer), so a refresh hangs as
    # long as the test wants.
    folder = tmp_path / "VORN"
    (folder / "app").mkdir(parents=True)
    shutil.copyfile(WINDOWS_BUILD / "local" / "app" / "vorn-panel.exe",
                    folder / "app" / "vorn-panel.exe")
    shutil.copyfile(WINDOWS_BUILD / "test-helpers" / "slow_peer.exe", folder / "vorn-peer.exe")
    runs, release = tmp_path / "runs.txt", tmp_path / "release"
    p2p, control = free_port_pair()
    panel = subprocess.Popen(
        ["wine", str(folder / "app" / "vorn-panel.exe")],
        env=wine_environment({"VORN_PANEL_DATA": windows_path(tmp_path / "appdata"),
                              "VORN_PANEL_P2P_PORT": str(p2p),
                              "VORN_PANEL_CONTROL_PORT": str(control),
                              "VORN_SLOW_LOG": windows_path(runs),
                              "VORN_SLOW_RELEASE": windows_path(release)}),
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    starts = lambda: lines_of(runs).count("start")  # noqa: E731
    try:
        wait_until(lambda: starts() >= 1, "a status query")
        # The query holds on for a minute unless ended; the window answers meanwhile.
        code, _, _ = run_wine(PROBE, "ping", TITLE, 10000)
        assert code == 0
        # The client time-out ends the hanging query; a later tick asks again, and the ticks
        # in between started no second query beside it.
        wait_until(lambda: starts() >= 2, "a query after the time-out")
        assert "overlap" not in lines_of(runs)

        # A query that answers reaches its labels, the hash rate in readable units.
        release.touch()
        texts = wait_for(lambda t: t["Peers"] != "" and t["Height"] != "")
        assert texts["Node"] == f"running on port {p2p}"
        assert texts["Height"] == "7"
        assert texts["Hash rate"] == "1.50 kH/s"
        assert texts["Peers"] == "2 known, 1 verified"

        # Closing the window while a query hangs ends the panel promptly.
        release.unlink()
        held = starts() + 1
        wait_until(lambda: starts() >= held, "a query that hangs again")
        code, _, _ = run_wine(PROBE, "close", TITLE)
        assert code == 0
        assert panel.wait(timeout=30) == 0
        # Neither the node nor the hanging query outlives the panel.
        wait_until(lambda: not programs_running_from(folder), "the panel's programs ending", 15)
        assert "overlap" not in lines_of(runs)
    finally:
        if panel.poll() is None:
            panel.kill()
            panel.wait(timeout=30)
