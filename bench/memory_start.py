"""A node's resident memory and start-up time from its state store, on development-network
chains of about 2,000, 10,000 and 50,000 blocks of one signed payment each.

Writes (once, then reuses) the three journals. For each, a copy is opened once by a node,
which replays it and writes its state store; then every run starts a node on that copy,
times it until its banner (the chain loaded from the store: the log must show no rebuild),
waits a moment for the start's last writes and reads the node's /proc status: VmHWM (the
peak resident set), VmRSS and, of it, RssAnon (heap and stacks, without the store's and the
programs' mapped file pages, which the kernel can drop), then stops it. The chains run in
alternating order so that all see the same machine load. Extra `serve` options (budgets,
say) follow the run count.

    python3 bench/memory_start.py LOCAL_BIN_DIR CACHE_DIR [RUNS [SERVE_OPTION ...]]

The last line is `RESULT {json}` for the benchmark summary (medians over the runs).
"""

import json
import pathlib
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "functional"))

import node_harness  # noqa: E402
from node_harness import NodeProcess  # noqa: E402
from signed_journals import signed_journal  # noqa: E402

NETWORK = "local"
# One payment a block, funded by blocks of at most 2,000 outputs in every chain, so that the
# chains differ in length and not in the size of their largest block: 1,898, 9,890 and
# 49,850 payment blocks after the 100 maturing blocks and a coinbase and a split block for
# every 2,000 payments make chains of exactly 2,000, 10,000 and 50,000 blocks.
SPLIT_BLOCK_OUTPUTS = 2000
PAYMENT_BLOCKS = (1898, 9890, 49850)
SETTLE_SECONDS = 1.0
# The first start replays the whole journal.
node_harness.BANNER_TIMEOUT = 1200


def proc_status_kib(pid):
    figures = {}
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        name, _, value = line.partition(":")
        if name in ("VmHWM", "VmRSS", "RssAnon", "RssFile"):
            figures[name] = int(value.split()[0])
    return figures


def rebuilds(chain):
    log = pathlib.Path(f"{chain}.log")
    return log.read_text().count(" state_rebuild ") if log.exists() else 0


def start_once(bin_dir, chain, extra, from_store):
    before = rebuilds(chain)
    node = NodeProcess(bin_dir, NETWORK, chain, extra_args=extra)
    started = time.perf_counter()
    node.start()
    elapsed = time.perf_counter() - started
    time.sleep(SETTLE_SECONDS)
    try:
        figures = proc_status_kib(node.process.pid)
    finally:
        node.stop()
    if from_store and rebuilds(chain) > before:
        sys.exit(f"{chain}: the node rebuilt its state instead of loading the store")
    figures["start_seconds"] = elapsed
    return figures


def summarise(chains, names):
    """The medians of `names` over each chain's runs, with its block count, and the largest
    chain's resident and peak memory over the smallest's."""
    result = {"chains": []}
    for chain in chains:
        figures = {name: statistics.median(run[name] for run in chain["runs"]) for name in names}
        figures["blocks"] = chain["blocks"]
        result["chains"].append(figures)
    smallest, largest = result["chains"][0], result["chains"][-1]
    result["rss_growth"] = largest["VmRSS"] / smallest["VmRSS"]
    result["peak_growth"] = largest["VmHWM"] / smallest["VmHWM"]
    return result


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.rstrip().splitlines()[-3].strip())
    bin_dir, cache_dir = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    extra = tuple(sys.argv[4:])

    with tempfile.TemporaryDirectory(prefix="vorn-memory-start-") as directory:
        chains = []
        for payment_blocks in PAYMENT_BLOCKS:
            journal, info = signed_journal(bin_dir, cache_dir, payment_blocks, 1,
                                           SPLIT_BLOCK_OUTPUTS)
            chain = pathlib.Path(directory) / f"chain-{info['blocks']}"
            shutil.copyfile(journal, chain)
            first = start_once(bin_dir, chain, extra, from_store=False)
            if not pathlib.Path(f"{chain}.state").exists():
                sys.exit("the node wrote no state store")
            print(f"{info['blocks']} blocks ({journal.stat().st_size / 2**20:.0f} MiB journal): "
                  f"replay {first['start_seconds']:.1f} s, peak {first['VmHWM'] / 1024:.1f} MiB",
                  flush=True)
            chains.append({"blocks": int(info["blocks"]), "path": chain,
                           "replay_seconds": first["start_seconds"],
                           "replay_peak_kib": first["VmHWM"], "runs": []})

        for run in range(runs):
            for chain in chains if run % 2 == 0 else reversed(chains):
                chain["runs"].append(start_once(bin_dir, chain["path"], extra, from_store=True))
            print(f"  run {run + 1}: " + ", ".join(
                f"{c['blocks']} blocks {c['runs'][-1]['start_seconds'] * 1000:.0f} ms "
                f"{c['runs'][-1]['VmRSS'] / 1024:.1f} MiB" for c in chains), flush=True)

    result = summarise(chains, ("start_seconds", "VmHWM", "VmRSS", "RssAnon"))
    for chain, figures in zip(chains, result["chains"]):
        figures.update(replay_seconds=chain["replay_seconds"],
                       replay_peak_kib=chain["replay_peak_kib"])
        print(f"{chain['blocks']} blocks, median of {runs}: start from the store "
              f"{figures['start_seconds'] * 1000:.0f} ms; peak {figures['VmHWM'] / 1024:.1f} MiB, "
              f"resident {figures['VmRSS'] / 1024:.1f} MiB (anonymous "
              f"{figures['RssAnon'] / 1024:.1f} MiB)", flush=True)
    smallest, largest = result["chains"][0], result["chains"][-1]
    result["start_growth"] = largest["start_seconds"] / smallest["start_seconds"]
    print(f"largest / smallest: resident {result['rss_growth']:.2f}, peak "
          f"{result['peak_growth']:.2f}, start {result['start_growth']:.2f}")
    print("RESULT " + json.dumps(result))


if __name__ == "__main__":
    main()
