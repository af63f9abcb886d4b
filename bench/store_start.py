"""Opening a chain from its state store against a full replay of its journal, on
development-network chains of 10,000 and 50,000 signed inputs.

Writes (once, then reuses) the two journals, copies each twice, lets a node write the store
beside one copy and keeps the other without a store (its store files are removed before
every run, so each run replays the whole journal). Each run then times, on both copies and
in alternating order so both see the same machine load:
- a node's start (`vorn-peer serve`) until its banner;
- one `vorn-wallet balance-address` of the chain's watched owner, which holds one coin
  however long the chain is, so what grows with the chain is only the chain.
The node's log must show that the store was used, and a rebuild on the copy without it;
both copies must give the same balance.

    python3 bench/store_start.py LOCAL_BIN_DIR CACHE_DIR [RUNS]

The last line is `RESULT {json}` for the benchmark summary (medians over the runs).
"""

import json
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "functional"))

import node_harness  # noqa: E402
from node_harness import NodeProcess  # noqa: E402
from signed_journals import bench_arguments, signed_journal  # noqa: E402

NETWORK = "local"
PAYMENTS_PER_BLOCK = 10
PAYMENT_BLOCKS = (1000, 5000)  # 10,001 and 50,005 signed inputs
# A full replay of the longer chain takes far longer than a test's node is given.
node_harness.BANNER_TIMEOUT = 600


def rebuilds(chain):
    log = pathlib.Path(f"{chain}.log")
    return log.read_text().count(" state_rebuild ") if log.exists() else 0


def remove_store(chain):
    for suffix in (".state", ".state-lock"):
        pathlib.Path(f"{chain}{suffix}").unlink(missing_ok=True)


def start_seconds(bin_dir, chain, from_store):
    before = rebuilds(chain)
    node = NodeProcess(bin_dir, NETWORK, chain)
    started = time.perf_counter()
    node.start()
    elapsed = time.perf_counter() - started
    node.stop()
    rebuilt = rebuilds(chain) > before
    if rebuilt == from_store:
        sys.exit(f"{chain}: the node {'rebuilt' if rebuilt else 'did not rebuild'} its state")
    return elapsed


def balance(bin_dir, address, chain):
    started = time.perf_counter()
    result = subprocess.run([str(bin_dir / "vorn-wallet"), "balance-address", address,
                             str(chain)], capture_output=True, text=True, check=True)
    return time.perf_counter() - started, result.stdout


def measure_chain(bin_dir, journal, address, directory, runs):
    copies = {}
    for kind in ("store", "replay"):
        (directory / kind).mkdir()
        copies[kind] = directory / kind / "chain"
        shutil.copyfile(journal, copies[kind])
    start_seconds(bin_dir, copies["store"], from_store=False)  # writes the store
    if not pathlib.Path(f"{copies['store']}.state").exists():
        sys.exit("the node wrote no state store")

    times = {f"{what}_{kind}": [] for what in ("start", "balance") for kind in copies}
    for run in range(runs):
        for kind in ("store", "replay") if run % 2 == 0 else ("replay", "store"):
            if kind == "replay":
                remove_store(copies[kind])
            times[f"start_{kind}"].append(start_seconds(bin_dir, copies[kind],
                                                        kind == "store"))
        outputs = {}
        for kind in ("store", "replay") if run % 2 == 0 else ("replay", "store"):
            if kind == "replay":
                remove_store(copies[kind])
            seconds, outputs[kind] = balance(bin_dir, address, copies[kind])
            times[f"balance_{kind}"].append(seconds)
        if outputs["store"] != outputs["replay"]:
            sys.exit(f"balances differ: {outputs}")
        print(f"  run {run + 1}: start {times['start_store'][-1] * 1000:.0f} ms from the store, "
              f"{times['start_replay'][-1]:.2f} s by replay; balance-address "
              f"{times['balance_store'][-1] * 1000:.0f} ms, {times['balance_replay'][-1]:.2f} s",
              flush=True)
    return {name: statistics.median(values) for name, values in times.items()}


def main():
    bin_dir, cache_dir, runs = bench_arguments(__doc__)

    chains = []
    for payment_blocks in PAYMENT_BLOCKS:
        journal, info = signed_journal(bin_dir, cache_dir, payment_blocks,
                                       PAYMENTS_PER_BLOCK)
        print(f"{info['blocks']} blocks, {info['inputs']} signed inputs "
              f"({journal.stat().st_size / 2**20:.0f} MiB journal):", flush=True)
        with tempfile.TemporaryDirectory(prefix="vorn-store-start-") as directory:
            figures = measure_chain(bin_dir, journal, info["watched"], pathlib.Path(directory),
                                    runs)
        figures["inputs"] = int(info["inputs"])
        figures["start_speedup"] = figures["start_replay"] / figures["start_store"]
        figures["balance_speedup"] = figures["balance_replay"] / figures["balance_store"]
        print(f"  median of {runs}: start {figures['start_store'] * 1000:.0f} ms against "
              f"{figures['start_replay']:.2f} s ({figures['start_speedup']:.0f}x), "
              f"balance-address {figures['balance_store'] * 1000:.0f} ms against "
              f"{figures['balance_replay']:.2f} s ({figures['balance_speedup']:.0f}x)",
              flush=True)
        chains.append(figures)
    result = {"chains": chains,
              "balance_store_growth": chains[-1]["balance_store"] / chains[0]["balance_store"]}
    print("RESULT " + json.dumps(result))


if __name__ == "__main__":
    main()
