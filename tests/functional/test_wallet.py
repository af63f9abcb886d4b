"""vorn-wallet as a person runs it: a pseudo-terminal is its console (standard input and
standard error), standard output goes to a pipe. After every run the test reads the
terminal's own flags to see that echo is on again.

Each wallet password costs a real scrypt derivation (128 MiB, about a second), so the
tests open wallets only where the story needs it.
"""

import fcntl
import io
import os
import pathlib
import pty
import re
import signal
import subprocess
import termios
import time

import pexpect
import pexpect.fdpexpect
import pytest

from node_harness import NodeProcess, run

CONSOLE_TIMEOUT = 60
PASSWORD_A = "correct horse battery"
PASSWORD_B = "another long password"
SUBSIDY = 5_000_000_000


def network_flag(network):
    return f"--{network}"


def usage(network):
    return ("Usage: vorn-wallet create FILE | address FILE | backup FILE NEWFILE | "
            "balance FILE CHAIN | balance-address ADDRESS CHAIN | history FILE CHAIN | "
            "payment-status CHAIN TXFILE\n"
            "       vorn-wallet send WALLET CHAIN ADDRESS AMOUNT_ATOMS FEE_ATOMS TXFILE "
            f"{network_flag(network)}\n")


def _take_terminal():
    """In the child: the pseudo-terminal on standard input becomes its controlling
    terminal, so Ctrl-C typed there reaches it as an interrupt."""
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Console:
    """One vorn-wallet process on a fresh pseudo-terminal."""

    def __init__(self, bin_dir, *args):
        self.master, self.slave = pty.openpty()
        self.process = subprocess.Popen(
            [str(bin_dir / "vorn-wallet"), *map(str, args)], stdin=self.slave,
            stderr=self.slave, stdout=subprocess.PIPE, start_new_session=True,
            preexec_fn=_take_terminal)
        # Everything the terminal showed, kept as it was read.
        self.screen = io.BytesIO()
        self.terminal = pexpect.fdpexpect.fdspawn(self.master, timeout=CONSOLE_TIMEOUT)
        self.terminal.logfile_read = self.screen

    def echo_on(self):
        return bool(termios.tcgetattr(self.slave)[3] & termios.ECHO)

    def expect(self, text):
        """Waits until the terminal shows `text` (line feeds as the terminal shows them)
        after what earlier calls waited for."""
        try:
            self.terminal.expect_exact(text.replace("\n", "\r\n").encode())
        except pexpect.EOF:
            raise AssertionError(f"ended before {text!r}: {self.screen.getvalue()!r}")
        except pexpect.TIMEOUT:
            raise AssertionError(f"never saw {text!r}; the screen shows "
                                 f"{self.screen.getvalue()!r}")

    def type(self, text):
        self.terminal.send(text.encode())

    def finish(self):
        """Waits for the end: (exit code, standard output, the terminal's text with its
        line ends as line feeds). Echo must be back on whatever happened."""
        try:
            code = self.process.wait(timeout=CONSOLE_TIMEOUT)
            out = self.process.stdout.read().decode()
            # The test holds the terminal's other end open, so the rest is what comes
            # before a moment of quiet.
            while True:
                try:
                    self.terminal.read_nonblocking(4096, timeout=0.1)
                except (pexpect.TIMEOUT, pexpect.EOF):
                    break
            assert self.echo_on(), "echo left off on the terminal"
            # What the screen shows: a line as its last carriage return left it, so a
            # progress line that was drawn and wiped there leaves nothing.
            lines = self.screen.getvalue().decode().replace("\r\n", "\n").split("\n")
            return code, out, "\n".join(line.split("\r")[-1] for line in lines)
        finally:
            self.close()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=CONSOLE_TIMEOUT)
        self.process.stdout.close()
        self.terminal.close()
        os.close(self.slave)


def with_passwords(bin_dir, args, passwords):
    """Runs a command, typing each password once its prompt is out (and echo is off)."""
    console = Console(bin_dir, *args)
    for password in passwords:
        console.expect(": ")
        console.type(password + "\n")
    return console.finish()


def create_wallet(bin_dir, path, password):
    code, out, screen = with_passwords(bin_dir, ["create", path], [password, password])
    assert screen == "New wallet password (12+ bytes): \nRepeat password: \n"
    assert password not in screen
    assert code == 0, screen
    address, rest = out.split("\n", 1)
    assert rest == "Encrypted wallet created. Keep an offline copy and remember the password.\n"
    return address


def send_payment(bin_dir, wallet, chain, address, amount, fee, txfile, password, network):
    console = Console(bin_dir, "send", wallet, chain, address, amount, fee, txfile,
                      network_flag(network))
    console.expect("Type SEND to authorize (anything else cancels): ")
    console.type("SEND\n")
    console.expect("Wallet password: ")
    assert not console.echo_on()
    console.type(password + "\n")
    return console.finish()


def summary(address, amount, fee):
    return (f"\nVERIFY PAYMENT IN THE SIGNER\nRecipient: {address}\nAmount: {amount} VORN\n"
            f"Fee: {fee} VORN\nType SEND to authorize (anything else cancels): ")


# What any build can show: usage, refusals before any password work, the console.

@pytest.mark.parametrize("args", [[], ["create"], ["address", "a", "b"], ["balance", "w"],
                                  ["CREATE", "w"], ["history", "w", "c", "d"],
                                  ["send", "w", "c", "a", "1", "0", "tx"],
                                  ["send", "w", "c", "a", "1", "0", "tx", "--x", "y"]])
def test_misuse_prints_usage(bin_dir, network, args):
    assert run(bin_dir / "vorn-wallet", *args) == (2, "", usage(network))


def test_without_ml_dsa_nothing_else_is_looked_at(bin_dir):
    config = pathlib.Path(__file__).parent.parent / "support" / "openssl-base-provider-only.cnf"
    for args in ([], ["create"], ["balance-address", "not an address", "missing chain"]):
        result = subprocess.run([str(bin_dir / "vorn-wallet"), *args], capture_output=True,
                                env={**os.environ, "OPENSSL_CONF": str(config)},
                                timeout=CONSOLE_TIMEOUT)
        assert (result.returncode, result.stdout, result.stderr) == (
            1, b"", b"ML-DSA-65 provider unavailable; rebuild with pinned OpenSSL\n")


def test_send_requires_the_network_flag(bin_dir, network, dev_address, tmp_path):
    other = "--mainnet" if network == "local" else "--local"
    code, out, err = run(bin_dir / "vorn-wallet", "send", tmp_path / "w", tmp_path / "c",
                         dev_address, 1, 0, tmp_path / "tx", other)
    assert (code, out, err) == (1, "", f"explicit {network_flag(network)} required\n")


def test_password_needs_an_interactive_console(bin_dir, tmp_path):
    not_a_console = tmp_path / "input"
    not_a_console.write_text("a long enough password\n" * 2)
    for args in (["create", tmp_path / "w"], ["address", tmp_path / "missing"]):
        with open(not_a_console, "rb") as stdin:
            result = subprocess.run([str(bin_dir / "vorn-wallet"), *map(str, args)],
                                    stdin=stdin, capture_output=True, timeout=CONSOLE_TIMEOUT)
            # Nothing was read: the password is still there for whoever reads next.
            assert stdin.tell() == 0
        assert (result.returncode, result.stdout, result.stderr) == (
            1, b"", b"password requires an interactive console\n")
    assert not (tmp_path / "w").exists()


@pytest.mark.parametrize("typed, screen", [
    (["eleven byte", "eleven byte"], "New wallet password (12+ bytes): \nRepeat password: \n"
                                     "new wallet password requires at least 12 bytes\n"),
    (["first password", "second password"],
     "New wallet password (12+ bytes): \nRepeat password: \npassword mismatch\n"),
    ([""], "New wallet password (12+ bytes): \n"
           "password read requires a nonempty complete line\n"),
])
def test_create_refusals_leave_no_file(bin_dir, tmp_path, typed, screen):
    path = tmp_path / "w"
    assert with_passwords(bin_dir, ["create", path], typed) == (1, "", screen)
    assert not path.exists()


def test_password_length_limit(bin_dir, tmp_path):
    missing = tmp_path / "missing"
    # 1024 bytes are a password: the command goes on to the (missing) wallet file.
    code, _, screen = with_passwords(bin_dir, ["address", missing], ["p" * 1024])
    assert (code, screen) == (1, "Wallet password: \nfile open\n")
    code, _, screen = with_passwords(bin_dir, ["address", missing], ["p" * 1025])
    assert code == 1 and screen.endswith("password length must be 1..1024 bytes\n")


def test_interrupt_at_the_password_prompt_restores_echo(bin_dir, tmp_path):
    console = Console(bin_dir, "address", tmp_path / "w")
    console.expect("Wallet password: ")
    assert not console.echo_on()
    console.type("half a passw")
    console.type("\x03")  # Ctrl-C
    code, out, _ = console.finish()
    assert (code, out) == (-signal.SIGINT, "")


@pytest.mark.parametrize("typed", ["SEND \n", "send\n", "SENDS\n", "SEN", "\n"])
def test_cancelled_payment_opens_and_writes_nothing(bin_dir, network, dev_address, tmp_path,
                                                    typed):
    # Neither the wallet nor the chain exists: reaching either would fail differently.
    txfile = tmp_path / "tx"
    console = Console(bin_dir, "send", tmp_path / "wallet", tmp_path / "chain", dev_address,
                      250_000_000, 1, txfile, network_flag(network))
    console.expect("Type SEND to authorize (anything else cancels): ")
    console.type(typed)
    if not typed.endswith("\n"):
        # The end of input as a person types it: one Ctrl-D hands over the partial line,
        # a second one on the empty line ends the input.
        console.type("\x04\x04")
    code, out, screen = console.finish()
    assert (code, out) == (1, "")
    assert screen.startswith(summary(dev_address, "2.50000000", "0.00000001"))
    assert screen.endswith("payment cancelled; nothing signed\n")
    assert not txfile.exists()


@pytest.mark.parametrize("amount, fee, warned", [
    (100_000_000, 100_000_000, False), (100_000_000, 100_000_001, True), (5, 6, True),
])
def test_fee_warning(bin_dir, network, dev_address, tmp_path, amount, fee, warned):
    console = Console(bin_dir, "send", tmp_path / "wallet", tmp_path / "chain", dev_address,
                      amount, fee, tmp_path / "tx", network_flag(network))
    console.expect("(anything else cancels): ")
    console.type("no\n")
    code, _, screen = console.finish()
    assert code == 1
    assert screen.startswith("WARNING: unusually high transaction fee.\n") == warned
    assert screen.count("WARNING") == (1 if warned else 0)


# The whole story on a development network node.

@pytest.fixture
def devnet(network, start_node, tmp_path):
    if network != "local":
        pytest.skip("only the development network mines on request")
    return start_node(tmp_path / "chain")


def test_pay_from_one_wallet_to_another(bin_dir, network, devnet, dev_address, tmp_path):
    node = devnet
    chain = node.chain
    payer_file, payee_file = tmp_path / "payer.wallet", tmp_path / "payee.wallet"
    payer = create_wallet(bin_dir, payer_file, PASSWORD_A)
    payee = create_wallet(bin_dir, payee_file, PASSWORD_B)
    assert re.fullmatch("vrr1p[02-9ac-hj-np-z]{58}", payer) and payee != payer
    assert payer_file.stat().st_mode & 0o777 == 0o600

    # A backup is a second file that opens to the same key.
    backup = tmp_path / "payer.backup"
    code, out, _ = with_passwords(bin_dir, ["backup", payer_file, backup], [PASSWORD_A])
    assert (code, out) == (0, "Encrypted backup created; test it with the address command.\n")
    assert backup.read_bytes() != payer_file.read_bytes()
    assert with_passwords(bin_dir, ["address", backup], [PASSWORD_A])[:2] == (0, payer + "\n")

    for count in (100, 1):
        code, _, err = node.mine(payer, count)
        assert (code, err) == (0, "")
    # At height 101 the coinbases of heights 1 and 2 are mature for the next block.
    code, out, screen = with_passwords(bin_dir, ["balance", payer_file, chain], [PASSWORD_A])
    assert (code, out, screen) == (
        0, f"total_atoms={101 * SUBSIDY} spendable_next_block_atoms={2 * SUBSIDY}\n",
        "Wallet password: \n")

    amount, fee = 6_000_000_000, 1_000
    txfile = tmp_path / "payment.tx"
    code, out, screen = send_payment(bin_dir, payer_file, chain, payee, amount, fee, txfile,
                                     PASSWORD_A, network)
    assert code == 0, screen
    assert screen == (summary(payee, "60.00000000", "0.00001000") +
                      "SEND\nWallet password: \n")
    match = re.fullmatch("Signed transaction ([0-9a-f]{128}) saved. Not broadcast or mined.\n",
                         out)
    assert match, out
    txid = match.group(1)
    assert txfile.stat().st_mode & 0o777 == 0o600

    # The signed file is never replaced, and that is said before anything is asked.
    signed = txfile.read_bytes()
    assert run(bin_dir / "vorn-wallet", "send", payer_file, chain, payee, amount, fee, txfile,
               network_flag(network)) == (
        1, "", "cannot create file; existing files are never overwritten\n")
    assert txfile.read_bytes() == signed

    # Signed from the same chain, a second payment spends the same first coin.
    rival = tmp_path / "rival.tx"
    code, out, screen = send_payment(bin_dir, payer_file, chain, payee, SUBSIDY // 2, fee,
                                     rival, PASSWORD_A, network)
    assert code == 0, screen
    rival_txid = out.split()[2]

    status = run(bin_dir / "vorn-wallet", "payment-status", chain, txfile)
    assert status == (0, f"unconfirmed txid={txid}\n", "")
    # Both may still confirm while neither is in a block.
    assert run(bin_dir / "vorn-wallet", "payment-status", chain, rival) == (
        0, f"unconfirmed txid={rival_txid}\n", "")
    assert node.submit(txfile) == (0, "Transaction admitted\n", "")
    # Still unconfirmed while only the node's mempool holds it.
    assert run(bin_dir / "vorn-wallet", "payment-status", chain, txfile) == status
    code, _, err = node.mine(dev_address, 1)
    assert (code, err) == (0, "")
    assert run(bin_dir / "vorn-wallet", "payment-status", chain, txfile) == (
        0, f"confirmed height=102 txid={txid}\n", "")
    assert run(bin_dir / "vorn-wallet", "payment-status", chain, rival) == (
        0, f"will never confirm txid={rival_txid} input_spent_by={txid}\n", "")

    code, out, _ = with_passwords(bin_dir, ["history", payer_file, chain], [PASSWORD_A])
    assert code == 0
    lines = out.splitlines()
    assert len(lines) == 102
    assert all(re.fullmatch(f"height={h} tx=[0-9a-f]{{128}} received_atoms={SUBSIDY} "
                            "spent_atoms=0", line) for h, line in enumerate(lines[:101], 1))
    change = 2 * SUBSIDY - amount - fee
    assert lines[101] == (f"height=102 tx={txid} received_atoms={change} "
                          f"spent_atoms={2 * SUBSIDY}")

    code, out, _ = with_passwords(bin_dir, ["history", payee_file, chain], [PASSWORD_B])
    assert (code, out) == (0, f"height=102 tx={txid} received_atoms={amount} spent_atoms=0\n")
    assert run(bin_dir / "vorn-wallet", "balance-address", payee, chain) == (
        0, f"total_atoms={amount} spendable_next_block_atoms={amount}\n", "")

    # The payer's wrong password: its own message, exit 1, echo back on (checked by finish).
    code, out, screen = with_passwords(bin_dir, ["address", payer_file], [PASSWORD_B])
    assert (code, out, screen) == (1, "", "Wallet password: \nwrong password or damaged wallet\n")
