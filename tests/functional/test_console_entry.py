"""The inspector's process boundary: exit codes, standard streams, argument checks."""

import subprocess

import pytest


def run(program, *args):
    return subprocess.run([str(program), *args], capture_output=True, timeout=60)


def test_info_prints_five_lines(bin_dir, network):
    result = run(bin_dir / "vorn", "info")
    assert result.returncode == 0
    assert result.stderr == b""
    lines = result.stdout.decode().split("\n")
    assert lines[-1] == "" and len(lines) == 6
    version = "0.9.0-mainnet" if network == "mainnet" else "0.9.0-local"
    assert lines[0] == f"VORN {version} network={network}"
    assert lines[1].startswith("OpenSSL OpenSSL 3.")
    assert lines[2].startswith("Genesis ") and len(lines[2]) == len("Genesis ") + 128
    if network == "mainnet":
        assert lines[2] == (
            "Genesis 000008b3f1bbfe377a2ddf043b5b1eb951e39e587864d08ba379c5a944ef7d7b"
            "19b58f97b7e92bb0536999a9578a7e676c451beb8bbd6a3389e158f77408eb98")
    assert lines[3] == "Maximum issuance in atomic units 2099994997690000"
    assert lines[4] == "ML-DSA-65 backend available (not certified)"


@pytest.mark.parametrize("args", [[], ["INFO"], ["info", "x"], ["blocks", "a", "b"],
                                  ["verify-mainnet"], ["verify-local"], ["block", "chain"],
                                  ["verify-testnet", "chain"]])
def test_misuse_prints_usage(bin_dir, network, args):
    result = run(bin_dir / "vorn", *args)
    assert result.returncode == 2
    assert result.stdout == b""
    assert result.stderr == (
        f"Usage: vorn info | verify-{network} CHAIN | block CHAIN HEIGHT\n".encode())


@pytest.mark.parametrize("bad", [b"\xff", b"info\xed\xa0\x80", b"\xc0\xaf"])
def test_argument_that_is_not_utf8_exits_64_silently(bin_dir, bad):
    for args in ([bad], [b"info", bad], [b"block", bad, b"0"]):
        result = subprocess.run([bytes(bin_dir / "vorn"), *args], capture_output=True,
                                timeout=60)
        assert (result.returncode, result.stdout, result.stderr) == (64, b"", b"")


HELP_MENTIONS = {
    "vorn": ["info", "verify-{network} CHAIN", "block CHAIN HEIGHT"],
    "vorn-peer": ["serve CHAIN P2P_PORT --control-port CONTROL_PORT", "status IP:PORT",
                  "submit IP:PORT TXFILE", "local-status CONTROL_PORT", "mine CONTROL_PORT",
                  "benchmark --seconds N", "--bind", "--public-network", "--discover",
                  "--advertise", "--onion-adapter", "--mine ADDRESS", "--mine-count N",
                  "--mining-mode low|medium|high", "--mining-mode-file PATH"],
    "vorn-wallet": ["create FILE", "address FILE", "backup FILE NEWFILE", "balance FILE CHAIN",
                    "balance-address ADDRESS CHAIN", "history FILE CHAIN",
                    "payment-status CHAIN TXFILE",
                    "send WALLET CHAIN ADDRESS AMOUNT_ATOMS FEE_ATOMS TXFILE --{network}"],
}


@pytest.mark.parametrize("program", sorted(HELP_MENTIONS))
@pytest.mark.parametrize("flag", ["--help", "-h"])
def test_help_names_every_command_on_standard_output(bin_dir, network, program, flag):
    result = run(bin_dir / program, flag)
    assert (result.returncode, result.stderr) == (0, b"")
    text = result.stdout.decode()
    assert text.startswith(f"{program}: ") and text.endswith("\n")
    for mention in HELP_MENTIONS[program]:
        assert mention.format(network=network) in text, mention
    assert "README" in text and "--version" in text


@pytest.mark.parametrize("program", sorted(HELP_MENTIONS))
def test_version_prints_the_name_and_build_version(bin_dir, network, program):
    result = run(bin_dir / program, "--version")
    assert (result.returncode, result.stdout, result.stderr) == (
        0, f"{program} 0.9.0-{network}\n".encode(), b"")


@pytest.mark.parametrize("program", sorted(HELP_MENTIONS))
@pytest.mark.parametrize("args", [["--help", "info"], ["--version", "x"], ["--HELP"]])
def test_help_and_version_stand_alone_or_are_misuse(bin_dir, program, args):
    result = run(bin_dir / program, *args)
    assert result.returncode == 2 and result.stdout == b""
    assert result.stderr.startswith(b"Usage: ")
