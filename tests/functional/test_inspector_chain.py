"""The inspector's chain commands as a user runs them, on a journal holding only its header."""

import subprocess

NETWORK_BYTES = {"mainnet": b"2MRV", "local": b"1RRV"}


def run(bin_dir, *args):
    return subprocess.run([str(bin_dir / "vorn"), *args], capture_output=True, timeout=60)


def genesis_id(bin_dir):
    info = run(bin_dir, "info").stdout.decode().splitlines()
    return info[2].removeprefix("Genesis ")


def test_header_only_journal(bin_dir, network, tmp_path):
    genesis = genesis_id(bin_dir)
    chain = tmp_path / "chain"
    chain.write_bytes(b"VRJL\x01" + NETWORK_BYTES[network] + bytes.fromhex(genesis))

    verified = run(bin_dir, f"verify-{network}", str(chain))
    assert (verified.returncode, verified.stdout, verified.stderr) == (
        0, b"Verified height=0 UTXOs=0\n", b"")

    block = run(bin_dir, "block", str(chain), "0")
    assert block.returncode == 0
    line = block.stdout.decode()
    assert line.startswith(f"height=0 hash={genesis} timestamp=")
    assert line.endswith(" transactions=0\n") and line.count("\n") == 1

    too_high = run(bin_dir, "block", str(chain), "1")
    assert (too_high.returncode, too_high.stdout, too_high.stderr) == (
        1, b"", b"invalid explorer height\n")


def test_missing_chain_file(bin_dir, network, tmp_path):
    result = run(bin_dir, f"verify-{network}", str(tmp_path / "absent"))
    assert (result.returncode, result.stdout, result.stderr) == (1, b"", b"snapshot open\n")
