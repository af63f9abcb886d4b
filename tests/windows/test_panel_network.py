"""The panel's Network page, its catch-up from a configured peer, and how it looks and is
driven by keyboard: under Wine with a virtual screen, against a development-network node on
Linux that holds a 2,000-block chain of signed payments."""

import shutil
import subprocess
import sys
import time

import pytest

import node_harness
from conftest import ARTEFACTS, LINUX_BUILD, ROOT, WINDOWS_BUILD, wine_environment
from node_harness import free_port_pair
from test_desktop_wallet import (PASSWORD, PROBE, TITLE, after, click, fill, probe,
                                 wait_until, windows_path)

sys.path.insert(0, str(ROOT / "bench"))
from signed_journals import signed_journal  # noqa: E402
from test_wallet import create_wallet  # noqa: E402

SHOTS = ARTEFACTS / "panel-network"
PAYMENT_BLOCKS = 1898  # after the 102 blocks that mature and split a coinbase: 2,000 blocks
HEIGHT = 2000
ANSWER_MS = 200  # the longest a window message round trip may take


def log_events(data, name):
    path = data / "chain.log"
    lines = path.read_text().splitlines() if path.exists() else []
    return [line.split(" ", 2)[2] if line.count(" ") >= 2 else "" for line in lines
            if line.split(" ")[1:2] == [name]]


class Panel:
    def __init__(self, tmp_path, env=None):
        folder = tmp_path / "VORN"
        (folder / "app").mkdir(parents=True, exist_ok=True)
        shutil.copyfile(WINDOWS_BUILD / "local" / "app" / "vorn-panel.exe",
                        folder / "app" / "vorn-panel.exe")
        shutil.copyfile(WINDOWS_BUILD / "local" / "bin" / "vorn-peer.exe",
                        folder / "vorn-peer.exe")
        appdata = tmp_path / "appdata"
        self.data = appdata / "local"
        self.data.mkdir(parents=True, exist_ok=True)
        self.p2p, self.control = free_port_pair()
        self.process = subprocess.Popen(
            ["wine", str(folder / "app" / "vorn-panel.exe")],
            env=wine_environment({"VORN_PANEL_DATA": windows_path(appdata),
                                  "VORN_PANEL_P2P_PORT": str(self.p2p),
                                  "VORN_PANEL_CONTROL_PORT": str(self.control),
                                  **(env or {})}),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        if self.process.poll() is None:
            probe("close", TITLE)
            try:
                return self.process.wait(timeout=90)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=30)
        return self.process.returncode


@pytest.fixture
def panel_factory(tmp_path, screen, windows_bin):
    started = []

    def start(**kwargs):
        started.append(Panel(tmp_path, **kwargs))
        return started[-1]

    yield start
    for panel in started:
        panel.close()


@pytest.fixture(scope="module")
def peer_chain(linux_bin, tmp_path_factory):
    """A 2,000-block chain of signed payments, written once into the Linux build's cache."""
    journal, _ = signed_journal(linux_bin["local"], LINUX_BUILD / "bench-data", PAYMENT_BLOCKS, 4)
    return journal


def test_damaged_network_settings_are_shown_and_the_node_waits(panel_factory, tmp_path,
                                                               screen):
    settings = tmp_path / "appdata" / "local" / "network-settings"
    settings.parent.mkdir(parents=True)
    damaged = b"vorn-panel-network 1\nbind 127.0.0.1\nport 19444\n"
    settings.write_bytes(damaged)
    panel = panel_factory()
    wait_until(lambda t: "Network" in t, "the window")
    click("Network")
    texts = wait_until(lambda t: "Save and restart node" in t, "the Network page")
    message = next((text for text in texts if text.startswith("The node was not started")), "")
    assert message == ("The node was not started: network settings line 3: unknown setting "
                       f"\"port\" in {windows_path(settings)}. Save settings here to replace it.")
    screen.screenshot(SHOTS / "1-refused-settings.png")
    assert settings.read_bytes() == damaged
    click("Overview")
    texts = wait_until(lambda t: "Node" in t, "the overview")
    assert after("Node", texts)[0] == "not started: see the Network page"
    assert not (panel.data / "chain").exists()

    # Saved from the page, the settings replace the damaged file and the node starts.
    click("Network")
    click("Save and restart node")
    wait_until(lambda t: "Saved; the node restarts with these settings." in t, "the save")
    assert settings.read_bytes() == b"vorn-panel-network 1\nbind 127.0.0.1\ndiscovery off\n"
    click("Overview")
    wait_until(lambda t: after("Node", t)[0].startswith("running"), "the node running")
    assert panel.close() == 0


def test_catch_up_from_a_configured_peer_with_the_window_answering(panel_factory, tmp_path,
                                                                  screen, linux_bin, peer_chain):
    chain = tmp_path / "peer" / "chain"
    chain.parent.mkdir()
    shutil.copyfile(peer_chain, chain)
    peer = node_harness.NodeProcess(linux_bin["local"], "local", chain).start()
    try:
        panel = panel_factory()
        wait_until(lambda t: "Overview" in t, "the window")
        click("Overview")
        wait_until(lambda t: after("Node", t)[0].startswith("running"), "the node running")
        wait_until(lambda t: after("Sync", t)[0] == "no configured peer to follow", "no peer")

        # A peer typed wrong is refused beside its field; Enter in the field adds a good one.
        click("Network")
        fill("Peer (IPv4:port)", "localhost:20000")
        click("Add peer")
        wait_until(lambda t: after("Peer (IPv4:port)", t)[1] == "numeric IPv4 address required",
                   "the refusal beside the field")
        fill("Peer (IPv4:port)", f"127.0.0.1:{peer.p2p_port}")
        click("Add peer")
        wait_until(lambda t: f"127.0.0.1:{peer.p2p_port}" in t, "the peer listed")
        screen.screenshot(SHOTS / "2-network-page.png")

        # Every round trip to the window is measured while the node restarts and catches up.
        pings = pinging()
        try:
            click("Save and restart node")
            click("Overview")
            texts = wait_until(lambda t: after("Sync", t)[0].startswith("catching up: "),
                               "the catch-up shown", timeout=180)
            screen.screenshot(SHOTS / "3-catching-up.png")
            texts = wait_until(lambda t: after("Height", t)[0] == str(HEIGHT) and
                               after("Sync", t)[0] == "up to date", "the catch-up done",
                               timeout=600)
        finally:
            round_trips = round_trips_of(pings)
        screen.screenshot(SHOTS / "4-up-to-date.png")
        # Dozens at the least: the catch-up takes seconds, and a round trip a tenth of one.
        assert len(round_trips) >= 20, round_trips
        assert all(0 <= ms <= ANSWER_MS for ms in round_trips), round_trips

        # The settings file holds the peer, and the node took it at its restart: it was
        # stopped in order first, through its stop channel.
        assert (panel.data / "network-settings").read_text() == (
            "vorn-panel-network 1\nbind 127.0.0.1\ndiscovery off\n"
            f"peer 127.0.0.1:{peer.p2p_port}\n")
        startups = log_events(panel.data, "startup")
        assert len(startups) == 2 and "peers=none" in startups[0], startups
        assert f"peers=127.0.0.1:{peer.p2p_port}" in startups[1], startups
        assert log_events(panel.data, "stopped") == ['reason="stop signal" height=0']
        assert panel.close() == 0
    finally:
        peer.stop()


def focused():
    return probe("focused", TITLE)[1].rstrip("\r\n")


def client_size():
    code, out = probe("size", TITLE)
    assert code == 0
    return tuple(int(number) for number in out.split())


def test_keyboard_moves_presses_and_goes_back(panel_factory, screen):
    panel = panel_factory()
    # With no wallet the panel opens on the create page; the node is on the overview.
    wait_until(lambda t: "Overview" in t, "the window")
    click("Overview")
    wait_until(lambda t: after("Node", t)[0].startswith("running"), "the node running")
    click("Network")
    wait_until(lambda t: "Save and restart node" in t, "the Network page")
    # The page opens on its first field; Tab follows the page's order.
    assert focused() == "127.0.0.1"
    probe("key", TITLE, "tab")
    wait_until(lambda t: focused() == "Find peers by discovery", "Tab to the check box", 30)
    probe("key", TITLE, "tab")
    wait_until(lambda t: focused() == "", "Tab to the peer field", 30)
    # Enter in the peer field adds the peer rather than saving the page.
    fill("Peer (IPv4:port)", "127.0.0.1:20001")
    probe("key", TITLE, "return")
    texts = wait_until(lambda t: "127.0.0.1:20001" in t, "Enter adding the peer", 30)
    assert not any(text.startswith("Saved") for text in texts)
    assert not (panel.data / "network-settings").exists()
    # On a button Enter presses it; elsewhere it presses the page's default button.
    for _ in range(3):
        probe("key", TITLE, "tab")
    wait_until(lambda t: focused() == "Remove peer", "Tab to Remove peer", 30)
    probe("key", TITLE, "return")
    wait_until(lambda t: "127.0.0.1:20001" not in t, "the focused button pressed", 30)
    click("Network")
    wait_until(lambda t: focused() == "127.0.0.1", "the first field focused again", 30)
    probe("key", TITLE, "return")
    wait_until(lambda t: "Saved; the node restarts with these settings." in t, "Enter saving")
    # Esc goes back to the overview.
    probe("key", TITLE, "escape")
    wait_until(lambda t: "Start node" in t, "Esc back to the overview", 30)
    assert panel.close() == 0


def mined_chain(linux_bin, folder, address, blocks):
    """A development chain of `blocks` blocks, each paying `address`, written by a Linux node
    in `folder`."""
    folder.mkdir()
    node = node_harness.NodeProcess(linux_bin["local"], "local", folder / "chain")
    node.start()
    try:
        while blocks > 0:
            code, out, err = node.mine(address, min(blocks, 100))
            assert (code, err) == (0, ""), out
            blocks -= 100
    finally:
        node.stop()
    return folder / "chain"


@pytest.mark.parametrize("dpi,size", [(96, (640, 470)), (144, (960, 705))])
def test_every_page_is_laid_out_at_the_screen_scale(panel_factory, tmp_path, screen, linux_bin,
                                                    dpi, size):
    # A wallet with mature coins, so that every page has its figures to show.
    wallet = tmp_path / "wallet.vorn"
    address = create_wallet(linux_bin["local"], wallet, PASSWORD)
    data = tmp_path / "appdata" / "local"
    data.mkdir(parents=True)
    shutil.copyfile(mined_chain(linux_bin, tmp_path / "gen", address, 101), data / "chain")
    shots = ARTEFACTS / "pages" / f"{dpi}dpi"

    key = r"HKCU\Control Panel\Desktop"
    subprocess.run(["wine", "reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                    str(dpi), "/f"], env=wine_environment(), capture_output=True, check=True,
                   timeout=60)
    try:
        panel = panel_factory()
        wait_until(lambda t: "Create wallet" in t, "the create page")
        assert client_size() == size
        screen.screenshot(shots / "01-create.png")
        # The wallet file appears; locking again finds it and asks for its password.
        shutil.copyfile(wallet, data / "wallet.vorn")
        click("Lock")
        wait_until(lambda t: "Unlock" in t, "the unlock page")
        screen.screenshot(shots / "02-unlock.png")
        fill("Password", PASSWORD)
        click("Unlock")
        wait_until(lambda t: "Copy address" in t, "the receive page", timeout=120)
        screen.screenshot(shots / "03-receive.png")
        click("Back up")
        wait_until(lambda t: "Save a backup copy..." in t, "the backup page")
        screen.screenshot(shots / "04-backup.png")
        click("Send")
        wait_until(lambda t: "You can spend 100.00000000 VORN now." in t, "the send page")
        fill("Recipient address", address)
        fill("Amount (VORN)", "100.5")
        click("Review payment")
        wait_until(lambda t: after("Amount (VORN)", t)[1:] == ["insufficient mature funds"],
                   "the amount refused")
        screen.screenshot(shots / "05-send-refused.png")
        fill("Amount (VORN)", "1.5")
        click("Review payment")
        wait_until(lambda t: "Sign and send" in t, "the review page")
        screen.screenshot(shots / "06-review.png")
        click("Payments")
        wait_until(lambda t: any("101 confirmations" in text for text in t), "the payments")
        screen.screenshot(shots / "07-payments.png")
        click("Overview")
        wait_until(lambda t: after("Node", t)[0].startswith("running") and
                   after("Balance", t)[0].endswith("spendable now)"), "the overview")
        screen.screenshot(shots / "08-overview.png")
        click("Network")
        fill("Peer (IPv4:port)", "localhost:20000")
        click("Add peer")
        wait_until(lambda t: after("Peer (IPv4:port)", t)[1] == "numeric IPv4 address required",
                   "the peer refused")
        screen.screenshot(shots / "09-network.png")
        assert client_size() == size
        assert panel.close() == 0
    finally:
        subprocess.run(["wine", "reg", "delete", key, "/v", "LogPixels", "/f"],
                       env=wine_environment(), capture_output=True, timeout=60)


def pinging():
    """Round trips to the panel's window, one every tenth of a second, until stopped."""
    return subprocess.Popen(["wine", str(PROBE), "pings", TITLE, str(ANSWER_MS), "100000", "100"],
                            env=wine_environment(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)


def round_trips_of(pings):
    pings.terminate()
    out, _ = pings.communicate(timeout=30)
    return [float(line) for line in out.decode().split()]


def test_the_window_answers_while_a_thousand_payments_load(panel_factory, tmp_path, screen,
                                                           linux_bin):
    # A wallet made by the command-line wallet, paid by 1,000 blocks of a development node.
    data = tmp_path / "appdata" / "local"
    data.mkdir(parents=True)
    address = create_wallet(linux_bin["local"], data / "wallet.vorn", PASSWORD)
    shutil.copyfile(mined_chain(linux_bin, tmp_path / "gen", address, 1000), data / "chain")

    panel = panel_factory()
    wait_until(lambda t: "Unlock" in t, "the unlock page")
    fill("Password", PASSWORD)
    pings = pinging()
    try:
        click("Unlock")
        # The unlock lands on the Receive page; the overview is opened once it has.
        wait_until(lambda t: "Copy address" in t, "the wallet unlocked", timeout=120)
        click("Overview")
        wait_until(lambda t: after("Balance", t)[0] ==
                   "50000.00000000 VORN (45050.00000000 VORN spendable now)", "the wallet loaded",
                   timeout=300)
    finally:
        round_trips = round_trips_of(pings)
    assert len(round_trips) >= 10, round_trips
    assert all(0 <= ms <= ANSWER_MS for ms in round_trips), round_trips
    click("Payments")
    texts = wait_until(lambda t: any("received" in text for text in t), "the payments page")
    # The list's lines come one by one, newest first.
    lines = [text for text in texts if "received   +50.00000000 VORN" in text]
    assert len(lines) == 1000
    assert lines[0].endswith("1 confirmation   confirmed")
    assert lines[-1].endswith("1000 confirmations   confirmed")
    screen.screenshot(SHOTS / "7-thousand-payments.png")
    assert panel.close() == 0
