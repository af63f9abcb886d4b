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
