"""The desktop wallet as a person uses it, under Wine with a virtual screen: the panel's own
window, driven page by page through its labels and buttons, against a development-network
node that the panel runs. A screenshot of every page is kept as a test artefact."""

import shutil
import subprocess
import time

import pytest

import node_harness
from conftest import ARTEFACTS, WINDOWS_BUILD, run_wine, wine_environment
from node_harness import free_port_pair

TITLE = "VORN panel (local)"
PROBE = WINDOWS_BUILD / "test-helpers" / "window_probe.exe"
PASSWORD = "a desktop wallet password"
SUBSIDY = 5_000_000_000
SHOTS = ARTEFACTS / "desktop-wallet"
BACKUP_DIALOG = "Save a backup copy of the wallet"


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def probe(*args):
    code, out, _ = run_wine(PROBE, *args, timeout=60)
    return code, out.decode(errors="replace")


def shown():
    """The texts of the window's controls shown now, in their order on the page."""
    code, out = probe("shown", TITLE)
    # Wine's console turns each line feed into CR LF, those of a multi-line text's CR LF too.
    return out.replace("\r", "").split("\n")[:-1] if code == 0 else []


def shown_texts_all():
    """Every control's text, the hidden pages' included."""
    code, out = probe("texts", TITLE)
    return out.replace("\r", "").split("\n") if code == 0 else []


def after(label, texts=None):
    """What the page shows just after `label`: a field's text, then its refusal."""
    texts = shown() if texts is None else texts
    if label not in texts:
        return ["", ""]
    index = texts.index(label)
    return texts[index + 1:index + 3]


def wait_until(condition, what, timeout=120):
    deadline = time.monotonic() + timeout
    while True:
        texts = shown()
        if condition(texts):
            return texts
        assert time.monotonic() < deadline, f"never happened: {what}; the page shows {texts}"
        time.sleep(0.5)


def fill(label, text):
    assert probe("fill", TITLE, label, text)[0] == 0, label


def click(button):
    assert probe("click", TITLE, button)[0] == 0, button


def press(button):
    """Clicks a button whose handler opens a modal dialog."""
    assert probe("press", TITLE, button)[0] == 0, button


@pytest.fixture
def panel(tmp_path, screen, windows_bin):
    folder = tmp_path / "VORN"
    (folder / "app").mkdir(parents=True)
    shutil.copyfile(WINDOWS_BUILD / "local" / "app" / "vorn-panel.exe",
                    folder / "app" / "vorn-panel.exe")
    shutil.copyfile(windows_bin["local"] / "vorn-peer.exe", folder / "vorn-peer.exe")
    appdata = tmp_path / "appdata"
    p2p, control = free_port_pair()
    process = subprocess.Popen(
        ["wine", str(folder / "app" / "vorn-panel.exe")],
        env=wine_environment({"VORN_PANEL_DATA": windows_path(appdata),
                              "VORN_PANEL_P2P_PORT": str(p2p),
                              "VORN_PANEL_CONTROL_PORT": str(control)}),
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        yield {"process": process, "data": appdata / "local", "control": control, "p2p": p2p}
    finally:
        if process.poll() is None:
            probe("close", TITLE)
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=30)


def mine(linux_bin, panel, address, count):
    code, out, err = node_harness.run(
        linux_bin["local"] / "vorn-peer", "mine", panel["control"], address, count,
        "--control-file", panel["data"] / "chain.control", timeout=300)
    assert (code, err) == (0, ""), out


def address_of(linux_bin, profile):
    code, out, err = node_harness.run(linux_bin[profile] / "vorn-devtx", "address",
                                      node_harness.DEV_SEED)
    assert code == 0, err
    return out.strip()


def balance_of(linux_bin, address, data):
    code, out, _ = node_harness.run(linux_bin["local"] / "vorn-wallet", "balance-address",
                                    address, data / "chain")
    assert code == 0, out
    return int(out.split()[0].removeprefix("total_atoms="))


def log_lines(data, event):
    return [line for line in (data / "chain.log").read_text().splitlines()
            if line.split(" ")[1:2] == [event]]


def test_create_receive_and_pay_from_the_window(panel, screen, linux_bin):
    # First run: no wallet, so the create page, with the password rule told before typing.
    texts = wait_until(lambda t: "Create wallet" in t, "the create page")
    assert any("at least 12 bytes" in text for text in texts)
    screen.screenshot(SHOTS / "1-create.png")

    fill("Password", "eleven byte")
    fill("Repeat password", "eleven byte")
    click("Create wallet")
    wait_until(lambda t: after("Repeat password", t)[1:] ==
               ["new wallet password requires at least 12 bytes"], "the short password refused")
    assert not (panel["data"] / "wallet.vorn").exists()
    fill("Password", PASSWORD)
    fill("Repeat password", PASSWORD + " ")
    click("Create wallet")
    wait_until(lambda t: after("Repeat password", t)[1:] == ["password mismatch"],
               "different passwords refused")

    fill("Password", PASSWORD)
    fill("Repeat password", PASSWORD)
    click("Create wallet")
    texts = wait_until(lambda t: "Save a backup copy..." in t, "the backup step")
    # Neither field kept the password once it was taken.
    assert PASSWORD not in "\n".join(texts)
    wallet_file = panel["data"] / "wallet.vorn"
    assert wallet_file.stat().st_size == 85
    screen.screenshot(SHOTS / "2-backup.png")

    # The copy is saved through the standard dialog, then proved by unlocking it.
    copy = panel["data"].parent / "backup-copy.vorn"
    fill("Password", PASSWORD)
    press("Save a backup copy...")
    deadline = time.monotonic() + 60
    while probe("save-as", BACKUP_DIALOG, windows_path(copy))[0] != 0:
        assert time.monotonic() < deadline, "no save dialog"
        time.sleep(0.5)
    wait_until(lambda t: after("Password", t)[1].startswith(
        "Backup saved and unlocked with your password: "), "the backup")
    assert copy.stat().st_size == 85 and copy.read_bytes() != wallet_file.read_bytes()
    screen.screenshot(SHOTS / "2-backup-saved.png")

    click("Done")
    texts = wait_until(lambda t: "Copy address" in t, "the receive page")
    address = after("Address", texts)[0]

    assert address.startswith("vrr1") and len(address) == 63
    screen.screenshot(SHOTS / "3-receive.png")

    # Coins mined to the wallet's address by the panel's own node; at height 101 the first
    # two coinbases are mature.
    mine(linux_bin, panel, address, 100)
    mine(linux_bin, panel, address, 1)
    click("Send")
    wait_until(lambda t: f"You can spend {2 * SUBSIDY // 10**8}.00000000 VORN now." in t,
               "the mined coins", timeout=180)

    payee = address_of(linux_bin, "local")
    broken = payee[:-1] + ("q" if payee[-1] != "q" else "p")
    mainnet = address_of(linux_bin, "mainnet")
    refusals = [
        # (recipient, amount, the field refused, its message)
        (broken, "2.5", "Recipient address", "address checksum"),
        (mainnet, "2.5", "Recipient address", "address network or length"),
        (payee, "100.00000001", "Amount (VORN)", "insufficient mature funds"),
        (payee, "2.123456789", "Amount (VORN)", "amount has more than 8 decimals"),
    ]
    for number, (recipient, amount, field, message) in enumerate(refusals, 1):
        fill("Recipient address", recipient)
        fill("Amount (VORN)", amount)
        click("Review payment")
        wait_until(lambda t: after(field, t)[1:] == [message], f"{message} next to {field}")
        screen.screenshot(SHOTS / f"4-send-refused-{number}.png")

    fill("Recipient address", payee)
    fill("Amount (VORN)", "2.5")
    click("Review payment")
    texts = wait_until(lambda t: "Sign and send" in t, "the review page")
    assert after("Recipient", texts)[0] == payee
    assert after("Amount", texts)[0] == "2.50000000 VORN"
    assert after("Fee", texts)[0] == "0.00001000 VORN"
    assert after("Change", texts)[0] == "47.49999000 VORN"
    assert after("Total", texts)[0] == "2.50001000 VORN"
    screen.screenshot(SHOTS / "5-review.png")

    # The word first, as the command-line wallet asks it, then the password.
    fill("Type SEND to authorize", "send")
    fill("Password", PASSWORD)
    click("Sign and send")
    wait_until(lambda t: after("Password", t)[1:] == ["payment cancelled; nothing signed"],
               "a wrong word cancels")
    fill("Type SEND to authorize", "SEND")
    fill("Password", "not the password at all")
    click("Sign and send")
    wait_until(lambda t: after("Password", t)[1:] == ["wrong password or damaged wallet"],
               "a wrong password refused")
    assert not list(panel["data"].glob("payment-*.tx"))

    fill("Type SEND to authorize", "SEND")
    fill("Password", PASSWORD)
    click("Sign and send")
    texts = wait_until(lambda t: any("pending" in text for text in t), "the payment pending")
    assert any("sent   -2.50001000 VORN" in text for text in texts)
    assert len(list(panel["data"].glob("payment-*.tx"))) == 1
    screen.screenshot(SHOTS / "6-payments-pending.png")

    # The pending payment's coin is not offered again.
    click("Send")
    wait_until(lambda t: "You can spend 50.00000000 VORN now." in t, "the pending coin held")

    # The next block, mined to the panel's wallet, holds the payment.
    mine(linux_bin, panel, address, 1)
    click("Payments")
    texts = wait_until(lambda t: any("sent   -2.50001000 VORN   1 confirmation   confirmed"
                                     in text for text in t), "the payment confirmed")
    screen.screenshot(SHOTS / "7-payments-confirmed.png")
    # The second wallet sees it too.
    code, out, _ = node_harness.run(linux_bin["local"] / "vorn-wallet", "balance-address",
                                    payee, panel["data"] / "chain")
    assert (code, out) == (0, "total_atoms=250000000 spendable_next_block_atoms=250000000\n")

    click("Overview")
    wait_until(lambda t: "Balance" in t and after("Balance", t)[0].endswith("spendable now)"),
               "the overview")
    screen.screenshot(SHOTS / "8-overview.png")
    assert probe("ping", TITLE, "10000")[0] == 0

    # Mining pays the open wallet, switched on through the mode file with no restart of the
    # node; the blocks it finds pay this wallet.
    mode_file = panel["data"] / "mining-mode"
    assert mode_file.read_bytes() == b"medium\nnone\n"
    click("Mine to the open wallet")
    assert mode_file.read_bytes() == f"medium\n{address}\n".encode()
    wait_until(lambda t: after("Mining mode", t)[0].startswith("medium, mining with "),
               "the node mining")
    paid = balance_of(linux_bin, address, panel["data"])
    deadline = time.monotonic() + 120
    while balance_of(linux_bin, address, panel["data"]) < paid + SUBSIDY:
        assert time.monotonic() < deadline, "no block paid the open wallet"
        time.sleep(1)
    assert len(log_lines(panel["data"], "startup")) == 1
    screen.screenshot(SHOTS / "8-overview-mining.png")

    # A wallet file replaced on disk (here by its own backup, which holds the same key
    # under another salt) is noticed: the panel locks and shows why.
    wallet_file.write_bytes(copy.read_bytes())
    texts = wait_until(lambda t: "Unlock" in t, "the panel locking")
    assert after("Password", texts)[1] == "the wallet file changed on disk; unlock it again"
    assert "locked" in shown_texts_all()
    # Locked, the panel no longer has a wallet to pay: the node stops mining.
    assert mode_file.read_bytes() == b"medium\nnone\n"
    screen.screenshot(SHOTS / "9-locked.png")
    click("Overview")
    wait_until(lambda t: after("Mining mode", t)[0] == "medium, not mining", "mining stopped")
    assert probe("close", TITLE)[0] == 0
    assert panel["process"].wait(timeout=60) == 0
