"""The README's tour runs as written: its command blocks marked "sh tour" run in order, in one
shell, against a devnet in a fresh folder, with the ports and paths of this run put in and
every prompt answered on a pseudo-terminal as a user would."""

import io
import pathlib
import re
import time

import pexpect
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
    transcript = io.StringIO()
    shell = pexpect.spawn("bash", ["-euo", "pipefail", "-c", script], cwd=str(cwd),
                          encoding="utf-8", timeout=timeout)
    shell.logfile_read = transcript
    prompts = [prompt for prompt, _ in ANSWERS]
    deadline = time.monotonic() + timeout
    try:
        while True:
            remaining = deadline - time.monotonic()
            assert remaining > 0, f"the tour did not end: {transcript.getvalue()[-2000:]}"
            try:
                answer = shell.expect_exact([*prompts, pexpect.EOF], timeout=remaining)
            except pexpect.TIMEOUT:
                raise AssertionError(f"the tour did not end: {transcript.getvalue()[-2000:]}")
            if answer == len(prompts):
                break
            shell.sendline(ANSWERS[answer][1])
        shell.close()
        return shell.exitstatus, transcript.getvalue()
    finally:
        shell.close(force=True)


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
