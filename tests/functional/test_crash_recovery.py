"""Crash rounds: the node is killed with SIGKILL at random moments while it mines on request
and takes payments, and after each kill the files load and nothing acknowledged is missing
(tests/load/crash_soak.py; `make soak` runs many more rounds)."""

import os
import pathlib
import random
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "load"))

import crash_soak  # noqa: E402

ROUNDS = int(os.environ.get("VORN_CRASH_ROUNDS", "20"))


def test_nothing_acknowledged_is_lost_across_kills(bin_dir, network, tmp_path):
    if network != "local":
        pytest.skip("the development network mines on request")
    seed = random.randrange(1 << 32)
    figures = crash_soak.soak(bin_dir, ROUNDS, seed, tmp_path)
    report = "\n".join([f"seed {seed}", *figures.lines(), *figures.failures])
    assert figures.failures == [], report
    assert figures.rounds == ROUNDS, report
    assert figures.blocks_lost == 0 and figures.payments_lost == 0, report
    # The rounds did something to lose.
    assert figures.blocks_acknowledged > ROUNDS and figures.payments_acknowledged > 0, report
