"""Continuous mining in a running node, the mining-mode file, the benchmark command and an
orderly stop while mining. Mainnet blocks need billions of attempts, so no mainnet test
waits for one: there the attempts and the hash rate are what show the workers at work."""

import json
import re
import time

import pytest

from node_harness import DEV_SEED, run

WAIT = 60


def status_fields(node):
    code, out, err = node.local_status()
    assert (code, err) == (0, ""), err
    return dict(re.findall(r"(\w+)=(\S+)", out))


def wait_for(node, condition, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while True:
        fields = status_fields(node)
        if condition(fields):
            return fields
        assert time.monotonic() < deadline, f"status never matched: {fields}"
        time.sleep(0.2)


def block_lines(bin_dir, chain, height):
    code, out, err = run(bin_dir / "vorn", "block", chain, height)
    assert (code, err) == (0, ""), err
    return out


@pytest.fixture
def local_only(network):
    if network != "local":
        pytest.skip("blocks are mined in tests only on the development network")


def test_count_limited_mining_pays_the_address_and_stops(local_only, start_node, bin_dir,
                                                         dev_address):
    node = start_node(extra_args=["--mine", dev_address, "--mine-count", "3",
                                  "--mining-mode", "low"])
    fields = wait_for(node, lambda f: f["auto_mining"] == "off")
    assert fields["height"] == "3" and fields["mining_threads"] == "0"
    assert fields["mining_mode"] == "low" and int(fields["last_hash_attempts"]) >= 3
    # Nothing more is mined once the count is reached.
    time.sleep(1.5)
    assert status_fields(node)["height"] == "3"
    node.stop()
    for height in (1, 2, 3):
        assert f"address={dev_address}\n" in block_lines(bin_dir, node.chain, height)
    code, out, err = run(bin_dir / "vorn", "verify-local", node.chain)
    assert (code, out, err) == (0, "Verified height=3 UTXOs=3\n", "")


def test_local_mining_is_paced_by_the_clock(local_only, start_node, dev_address):
    node = start_node(extra_args=["--mine", dev_address])
    first = wait_for(node, lambda f: int(f["height"]) >= 1)
    time.sleep(3)
    later = status_fields(node)
    assert later["auto_mining"] == "on"
    # About one block a second: never hundreds ahead.
    assert int(later["height"]) - int(first["height"]) <= 6


def test_mode_file_switch_shows_in_status(start_node, dev_address, tmp_path):
    mode_file = tmp_path / "mode"
    node = start_node(extra_args=["--mine", dev_address, "--mining-mode", "low",
                                  "--mining-mode-file", mode_file])
    assert status_fields(node)["mining_mode"] == "low"
    mode_file.write_bytes(b"HIGH\n")
    time.sleep(1.5)
    assert status_fields(node)["mining_mode"] == "low"
    mode_file.write_bytes(b"high\r\n")
    fields = wait_for(node, lambda f: f["mining_mode"] == "high")
    assert int(fields["mining_threads"]) >= 1


def test_submitted_transaction_lands_in_a_later_block(local_only, start_node, bin_dir,
                                                      dev_address, tmp_path):
    node = start_node(extra_args=["--mine", dev_address])
    code, out, err = node.mine(dev_address, 100)
    assert (code, err) == (0, ""), err
    code, out, err = node.mine(dev_address, 2)
    assert (code, err) == (0, ""), err
    tx_file = tmp_path / "tx"
    # The chain file is read without the lock while the node appends to it.
    code, out, err = run(bin_dir / "vorn-devtx", "pay", node.chain, DEV_SEED, 0, 1000, tx_file)
    assert (code, err) == (0, ""), err
    txid = out.strip()
    submitted_at = int(status_fields(node)["height"])
    assert node.submit(tx_file) == (0, "Transaction admitted\n", "")
    # Continuous mining goes on at its pace after the requested blocks.
    fields = wait_for(node, lambda f: f["mempool"] == "0"
                      and int(f["height"]) > submitted_at, timeout=240)
    found = [height for height in range(submitted_at + 1, int(fields["height"]) + 1)
             if f"tx={txid} " in block_lines(bin_dir, node.chain, height)]
    assert len(found) == 1


def test_a_burst_of_requested_blocks_does_not_hold_paced_mining_back(local_only, start_node,
                                                                     dev_address):
    # Requested blocks are stamped as close to the clock as the median-time rule allows, so
    # two thousand of them in a row put the tip minutes, not an hour, ahead; continuous
    # mining goes on at its pace right after them.
    node = start_node(extra_args=["--mine", dev_address])
    for _ in range(20):
        code, out, err = node.mine(dev_address, 100)
        assert (code, err) == (0, ""), err
    after_burst = int(status_fields(node)["height"])
    fields = wait_for(node, lambda f: int(f["height"]) >= after_burst + 3, timeout=30)
    assert fields["auto_mining"] == "on" and "mining_waiting" not in fields


def test_mainnet_mining_attempts_and_hash_rate_grow(network, start_node, dev_address):
    if network != "mainnet":
        pytest.skip("the development network finds its blocks at once")
    node = start_node(extra_args=["--mine", dev_address, "--mining-mode", "low"])
    first = wait_for(node, lambda f: int(f["last_hash_attempts"]) > 0)
    assert first["auto_mining"] == "on" and first["mining_threads"] == "1"
    later = wait_for(node, lambda f: int(f["last_hash_attempts"])
                     > int(first["last_hash_attempts"]) and int(f["last_pipeline_hps"]) > 0)
    assert later["height"] == "0"


def test_interrupt_while_mining_stops_cleanly_and_keeps_the_blocks(start_node, bin_dir,
                                                                   network, dev_address):
    node = start_node(extra_args=["--mine", dev_address])
    if network == "local":
        wait_for(node, lambda f: int(f["height"]) >= 2)
    else:
        wait_for(node, lambda f: int(f["last_hash_attempts"]) > 0)
    node.process.send_signal(__import__("signal").SIGINT)
    code, err = node.wait_exit()
    assert (code, err) == (0, "")
    restarted = start_node(node.chain)
    height = int(status_fields(restarted)["height"])
    restarted.stop()
    if network == "local":
        assert height >= 2
        code, out, err = run(bin_dir / "vorn", "verify-local", node.chain)
        assert code == 0 and out == f"Verified height={height} UTXOs={height}\n"


def test_benchmark_line(bin_dir):
    started = time.monotonic()
    code, out, err = run(bin_dir / "vorn-peer", "benchmark", "--seconds", "2",
                         "--mining-mode", "low")
    assert (code, err) == (0, ""), err
    assert time.monotonic() - started >= 3
    assert re.fullmatch(r'\{"schema":"vorn-cpu-calibration-v1","network":"none",'
                        r'"benchmark_only":true,"mode":"low","threads":1,"hashes":[1-9]\d*,'
                        r'"elapsed_us":\d+\}\n', out)
    assert json.loads(out)["elapsed_us"] >= 2_000_000


@pytest.mark.parametrize("seconds, mode, message", [
    ("1", "low", "benchmark seconds must be 2..120"),
    ("121", "low", "benchmark seconds must be 2..120"),
    ("-3", "low", "benchmark duration"),
    ("12x", "low", "benchmark duration"),
    ("4294967296", "low", "benchmark duration"),
    ("2", "LOW", "mining mode must be low, medium or high"),
])
def test_benchmark_refusals(bin_dir, seconds, mode, message):
    assert run(bin_dir / "vorn-peer", "benchmark", "--seconds", seconds,
               "--mining-mode", mode) == (1, "", message + "\n")
