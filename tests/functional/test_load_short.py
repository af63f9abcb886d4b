"""A short bounded flood (tests/load/flood.py) from several client processes: every request
ends in its reply, an error reply or a refusal at admission, never in silence or a torn
reply; the node answers afterwards and its memory stays within a generous bound. No timing
is asserted; `make load` runs longer and prints the figures."""

import os
import random
import sys
import pathlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "load"))

import flood  # noqa: E402

# A sanitizer build holds freed memory in quarantine, so its bound is set wider.
RSS_GROWTH_KIB = int(os.environ.get("VORN_LOAD_RSS_GROWTH_MIB", "128")) * 1024


def test_flood_gets_every_admitted_request_answered(bin_dir, network, tmp_path):
    seed = random.randrange(1 << 32)
    report = flood.flood(bin_dir, network, seconds=4, workers=3, seed=seed, directory=tmp_path)
    text = "\n".join([f"seed {seed}", *report.lines()])
    assert report.total("failed") == 0, text
    assert report.total("served") > 0, text
    assert report.alive, text
    assert report.rss_before and report.rss_peak - report.rss_before < RSS_GROWTH_KIB, text
