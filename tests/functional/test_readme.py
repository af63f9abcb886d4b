"""The README's tour runs as written: its command blocks marked "sh tour" run in order, in one
shell, against a devnet in a fresh folder, with the ports and paths of this run put in and
every prompt answered on a pseudo-terminal as a user would."""

import os
import pathlib
import pty
import re
import select
import subprocess
import time

import pytest

from test_devnet import Devnet

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
DEVNET_PASSWORD = "devnet-password"
TOUR_TIMEOUT = 240
# The devnet's default ports in the README, and the answers a user types.
README_BASE_PORT = 19440
ANSWERS = [
    ("New wallet password (12+ bytes): ", DEVNET_PASSWORD),
    ("Repeat password: ", DEVNET_PASSWORD),
    ("Wallet password: ", DEVNET_PASSWORD),
    ("Type SEND to authorize (anything else cancels): ", "SEND"),
]


def tour_blocks():
    blocks = re.findall(r"^```sh tour\n(.*?)^```$", README.read_text(), re.M | re.S)
    assert len(blocks) >= 3, "the README lost its tour"
    return blocks


def localised(script, bin_dir, data, base_port):
    script = script.replace("build/local/bin", str(bin_dir.resolve()))
    script = script.replace("data/devnet", str(data))
    return re.sub(rf"\b{README_BASE_PORT // 10}([0-5])\b",
                  lambda m: str(base_port + int(m.group(1))), script)


def run_answering_prompts(script, cwd, timeout=TOUR_TIMEOUT):
    """Runs `script` in bash with every stream on a pseudo-terminal: (code, transcript)."""
    master, slave = pty.openpty()
    process = subprocess.Popen(["bash", "-euo", "pipefail", "-c", script], cwd=cwd,
                               stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
    os.close(slave)
    transcript = b""
    pending = b""
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            readable, _, _ = select.select([master], [], [], 0.2)
            if readable:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # every holder of the terminal has gone
                    break
                if not chunk:
                    break
                transcript += chunk
                pending += chunk
                for prompt, answer in ANSWERS:
                    if pending.endswith(prompt.encode()):
                        os.write(master, answer.encode() + b"\n")
                        pending = b""
            elif process.poll() is not None:
                break
        else:
            process.kill()
            raise AssertionError(f"the tour did not end: {transcript.decode()[-2000:]}")
        return process.wait(timeout=30), transcript.decode()
    finally:
        os.close(master)


def test_the_readme_tour_runs_as_written(bin_dir, network, tmp_path):
    if network != "local":
        pytest.skip("the tour runs on the development network")
    data = tmp_path / "data" / "devnet"
    devnet = Devnet(bin_dir, data)
    try:
        devnet.latest_table()
        script = "\n".join(localised(block, bin_dir, data, devnet.base)
                           for block in tour_blocks())
        code, transcript = run_answering_prompts(script, tmp_path)
    finally:
        devnet.stop()
    assert code == 0, transcript
    # What the screen shows: each line as the last carriage return left it, which wipes the
    # progress lines of the chain loads.
    screen = "\n".join(line.removesuffix("\r").split("\r")[-1]
                       for line in transcript.split("\n"))
    assert re.search(r"^confirmed height=\d+ txid=[0-9a-f]{128}$", screen, re.M), screen
    assert "\ntotal_atoms=250000000 spendable_next_block_atoms=250000000\n" in screen
    assert re.search(r"^  value_atoms=250000000 address=vrr1p", screen, re.M), screen
    assert re.search(r"^height=\d+ tx=[0-9a-f]{128} received_atoms=250000000 spent_atoms=0$",
                     screen, re.M), screen
    assert re.search(r" tx_admitted .* source=submitted ", screen), screen
