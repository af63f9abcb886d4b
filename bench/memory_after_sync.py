"""A node's resident memory after it has caught up, from a peer, with development-network
chains of about 2,000, 10,000 and 50,000 blocks of one signed payment each (journals of
bench/memory_start.py).

For each chain a serving node starts on a copy of the journal (replaying it once and
writing its state store), then a fresh node configured with it as its peer starts, catches
up to its height (as its log tells), committing to its own store as it goes, and, once
there and a moment later, has its /proc status read: VmRSS, RssAnon (heap and stacks),
RssFile (mapped files: the programs and the state store) and VmHWM (the peak).
The chains' blocks are a target spacing apart from the genesis time on, so most of a long
one lies ahead of today's clock, and a node takes a block only once its time has come: the
fresh node runs with its clock set ahead by the chain's whole span, through libfaketime
(Debian's faketime, which `scripts/setup.sh bench` installs); nothing else about it
changes. The chains run in alternating order. Extra `serve` options for the fresh node
(budgets, say) follow the run count.

    python3 bench/memory_after_sync.py LOCAL_BIN_DIR CACHE_DIR [RUNS [SERVE_OPTION ...]]

The last line is `RESULT {json}` for the benchmark summary (medians over the runs).
"""

import contextlib
import json
import os
import pathlib
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "functional"))

import node_harness  # noqa: E402
from memory_start import (PAYMENT_BLOCKS, SPLIT_BLOCK_OUTPUTS, proc_status_kib,  # noqa: E402
                          summarise)
from node_harness import LOOPBACK, NodeProcess  # noqa: E402
from signed_journals import signed_journal  # noqa: E402

NETWORK = "local"
TARGET_SPACING_SECONDS = 600
FAKETIME_LIBRARY = pathlib.Path("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1")
SETTLE_SECONDS = 1.0
POLL_SECONDS = 0.2
CATCH_UP_LIMIT_SECONDS = 1200
STALL_SECONDS = 20
node_harness.BANNER_TIMEOUT = 1200


def logged_height(node, event):
    """The height in the last `event` line of the node's log, or -1. Read from the log, not
    asked for: a status works out the UTXO hash, reading every coin of the store."""
    log = pathlib.Path(f"{node.chain}.log")
    if not log.exists():
        return -1
    with log.open("rb") as stream:
        stream.seek(max(0, log.stat().st_size - 65536))
        heights = re.findall(rb" " + event + rb" .*?height=(\d+)", stream.read())
    return int(heights[-1]) if heights else -1


@contextlib.contextmanager
def clock_ahead(seconds):
    """Processes started within run with their wall clock `seconds` ahead (their monotonic
    clock untouched)."""
    saved = {name: os.environ.get(name)
             for name in ("LD_PRELOAD", "FAKETIME", "FAKETIME_DONT_FAKE_MONOTONIC")}
    os.environ.update({"LD_PRELOAD": str(FAKETIME_LIBRARY), "FAKETIME": f"+{seconds}",
                       "FAKETIME_DONT_FAKE_MONOTONIC": "1"})
    try:
        yield
    finally:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


def synced_figures(bin_dir, journal, blocks, directory, extra):
    serving = NodeProcess(bin_dir, NETWORK, directory / "serving" / "chain")
    fresh = NodeProcess(bin_dir, NETWORK, directory / "fresh" / "chain")
    for node in (serving, fresh):
        if node.chain.parent.exists():
            shutil.rmtree(node.chain.parent)
        node.chain.parent.mkdir(parents=True)
    shutil.copyfile(journal, serving.chain)
    try:
        serving.start()
        target = logged_height(serving, b"startup")
        fresh.extra_args = [f"{LOOPBACK}:{serving.p2p_port}", *extra]
        started = time.perf_counter()
        with clock_ahead(blocks * TARGET_SPACING_SECONDS):
            fresh.start()
        reached, moved = -1, time.perf_counter()
        while reached < target:
            now = time.perf_counter()
            if now - started > CATCH_UP_LIMIT_SECONDS:
                sys.exit(f"no catch-up to {target} within {CATCH_UP_LIMIT_SECONDS} s")
            if now - moved > STALL_SECONDS:
                sys.exit(f"catch-up stalled at height {reached} of {target}")
            height = logged_height(fresh, b"block_accepted")
            if height > reached:
                reached, moved = height, now
            time.sleep(POLL_SECONDS)
        elapsed = moved - started
        time.sleep(SETTLE_SECONDS)
        figures = proc_status_kib(fresh.process.pid)
        figures["catch_up_seconds"] = elapsed
        figures["height"] = reached
        return figures
    finally:
        fresh.stop()
        serving.stop()


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.rstrip().splitlines()[-3].strip())
    bin_dir, cache_dir = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    extra = tuple(sys.argv[4:])
    if not FAKETIME_LIBRARY.exists():
        sys.exit(f"{FAKETIME_LIBRARY} is missing: scripts/setup.sh bench installs it")
    journals = [signed_journal(bin_dir, cache_dir, blocks, 1, SPLIT_BLOCK_OUTPUTS)
                for blocks in PAYMENT_BLOCKS]
    chains = [{"blocks": int(info["blocks"]), "journal": journal, "runs": []}
              for journal, info in journals]
    with tempfile.TemporaryDirectory(prefix="vorn-memory-sync-") as directory:
        for run in range(runs):
            for chain in chains if run % 2 == 0 else reversed(chains):
                figures = synced_figures(bin_dir, chain["journal"], chain["blocks"],
                                         pathlib.Path(directory), extra)
                chain["runs"].append(figures)
                print(f"run {run + 1}: {figures['height']} of {chain['blocks']} blocks caught up in "
                      f"{figures['catch_up_seconds']:.1f} s: resident "
                      f"{figures['VmRSS'] / 1024:.1f} MiB (anonymous "
                      f"{figures['RssAnon'] / 1024:.1f} MiB, mapped files "
                      f"{figures['RssFile'] / 1024:.1f} MiB), peak "
                      f"{figures['VmHWM'] / 1024:.1f} MiB", flush=True)
    result = summarise(chains, ("catch_up_seconds", "VmHWM", "VmRSS", "RssAnon", "RssFile"))
    for chain, figures in zip(chains, result["chains"]):
        figures["height"] = min(run["height"] for run in chain["runs"])
    print(f"largest / smallest: resident {result['rss_growth']:.2f}, peak "
          f"{result['peak_growth']:.2f}")
    print("RESULT " + json.dumps(result))


if __name__ == "__main__":
    main()
