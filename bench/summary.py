"""Runs every benchmark and prints one summary table: `make bench`.

    python3 bench/summary.py BUILD_DIR

Google Benchmark (`vorn-bench`, mainnet link) gives the micro figures and the paired
journal replay with one worker and with all of them; bench/catch_up.py,
bench/status_latency.py and bench/pool_rebuild.py start real nodes of the development
network for the end-to-end figures; bench/store_start.py opens chains from their state store
and by a full replay; bench/memory_start.py measures a node's resident memory and start-up
time from the store on chains of 2,000 to 50,000 blocks, and bench/memory_after_sync.py its
resident memory after catching up with the same chains from a peer. The machine may be shared, so every pair of figures that
makes a ratio is taken alternately in one run.
"""

import json
import os
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent


def script_result(arguments, environment=None):
    """Runs a benchmark script, echoing its output, and returns its RESULT record."""
    completed = subprocess.run([sys.executable, *arguments], capture_output=True, text=True,
                               check=True, env=environment)
    sys.stdout.write(completed.stdout)
    for line in completed.stdout.splitlines():
        if line.startswith("RESULT "):
            return json.loads(line[len("RESULT "):])
    sys.exit(f"no result from {arguments[0]}")


def google_benchmarks(bench_program):
    with tempfile.NamedTemporaryFile(suffix=".json") as output:
        subprocess.run([str(bench_program), f"--benchmark_out={output.name}",
                        "--benchmark_out_format=json"], check=True)
        report = json.load(open(output.name))
    # Each entry under its full name (a benchmark with arguments has one per argument) and
    # under its bare name.
    entries = {}
    for entry in report["benchmarks"]:
        entries[entry["name"]] = entry
        entries.setdefault(entry["name"].split("/")[0], entry)
    return entries


# The single-worker replay rate before our own verifier and the hashing in lanes.
REPLAY_BASELINE_INPUTS_PER_SECOND = 3836


def replay_rows(micro):
    rows = []
    for name, keys in [("BM_ReplayManyKeys", "4,000 keys"), ("BM_ReplayFewKeys", "4 keys")]:
        replay = micro[name]
        shape = f"journal replay, {replay['inputs']:,.0f} signed inputs from {keys}"
        rate = replay["inputs_per_second_1_worker"]
        target = 3 * REPLAY_BASELINE_INPUTS_PER_SECOND
        outside = replay["outside_signatures_and_preparation_share"]
        rows += [
            (f"{shape}, inputs a second, 1 worker, {replay.get('label', '?')}",
             f"{rate:,.0f} ({rate / REPLAY_BASELINE_INPUTS_PER_SECOND:.1f}x"
             f" {REPLAY_BASELINE_INPUTS_PER_SECOND:,})", f">= {target:,}", rate >= target),
            ("the same, 1 worker, OpenSSL",
             f"{replay['inputs_per_second_1_worker_openssl']:,.0f}", "", None),
            (f"the same, {replay['workers']:.0f} workers",
             f"{replay['inputs_per_second_all_workers']:,.0f}", "", None),
            ("the same, speed-up", f"{replay['speedup']:.2f}x", ">= 1.8x",
             replay["speedup"] >= 1.8),
            ("the same, 1 worker, time outside signature checks",
             f"{100 * replay['outside_signatures_share']:.1f} %", "", None),
            ("the same, 1 worker, time outside signature checks and block preparation",
             f"{100 * outside:.1f} %", "< 10 %", outside < 0.10),
        ]
    return rows


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    build = pathlib.Path(sys.argv[1])
    local_bin = build / "local" / "bin"

    micro = google_benchmarks(build / "mainnet" / "bin" / "vorn-bench")
    catch_up = script_result([str(HERE / "catch_up.py"), str(local_bin),
                              str(build / "bench-data")])
    pool = script_result([str(HERE / "pool_rebuild.py"), str(local_bin)])
    status = script_result([str(HERE / "status_latency.py"), str(local_bin), "200",
                            catch_up["journal"]], dict(os.environ, VORN_NETWORK="local"))
    store = script_result([str(HERE / "store_start.py"), str(local_bin),
                           str(build / "bench-data")])
    memory = script_result([str(HERE / "memory_start.py"), str(local_bin),
                            str(build / "bench-data")])
    synced = script_result([str(HERE / "memory_after_sync.py"), str(local_bin),
                            str(build / "bench-data")])

    verify = micro["BM_MlDsaVerify"]
    by_peers = catch_up["catch_up_seconds_by_peers"]
    ratio = {peers: seconds / catch_up["replay_seconds"] for peers, seconds in by_peers.items()}
    ratio_targets = {"1": 1.5, "3": 1.3}
    catch_up_rows = []
    for peers, seconds in by_peers.items():
        target = ratio_targets.get(peers)
        catch_up_rows += [
            (f"catch-up of the same blocks from {peers} peer(s)",
             f"{seconds:.2f} s ({catch_up['blocks'] / seconds:,.0f} blocks/s)", "", None),
            (f"catch-up time / local replay time, {peers} peer(s)", f"{ratio[peers]:.2f}",
             f"<= {target}" if target else "", None if target is None else ratio[peers] <= target),
        ]
    openssl_rate = micro["BM_MlDsa65VerifyOpenSsl"]["items_per_second"]
    engine_rows = []
    for name, label in [("BM_MlDsa65VerifyOurs/0", "own, portable"),
                        ("BM_MlDsa65VerifyOurs/1", "own, AVX2"),
                        ("BM_MlDsa65VerifyOursPreparedKey/0", "own, portable, warm key cache"),
                        ("BM_MlDsa65VerifyOursPreparedKey/1", "own, AVX2, warm key cache")]:
        entry = micro.get(name)
        if entry and "items_per_second" in entry:
            rate = entry["items_per_second"]
            engine_rows.append((f"ML-DSA-65 verifications a second, one core, {label}",
                                f"{rate:,.0f} ({rate / openssl_rate:.1f}x OpenSSL)", "", None))
    rows = [
        ("ML-DSA-65 verifications a second, one core, OpenSSL",
         f"{verify['items_per_second']:,.0f}", "", None),
        *engine_rows,
        *replay_rows(micro),
        (f"local replay of {catch_up['blocks']} signed blocks",
         f"{catch_up['replay_seconds']:.2f} s ({catch_up['blocks'] / catch_up['replay_seconds']:,.0f}"
         " blocks/s)", "", None),
        *catch_up_rows,
        ("status round trip, idle: median", f"{status['idle_median_ms']:.2f} ms", "< 2 ms",
         status["idle_median_ms"] < 2),
        ("status round trip, idle: 99th percentile", f"{status['idle_p99_ms']:.2f} ms", "", None),
        (f"status round trip, {status['flooders']} flooding clients: median",
         f"{status['flood_median_ms']:.2f} ms", "< 10 ms", status["flood_median_ms"] < 10),
        (f"status round trip, {status['flooders']} flooding clients: 99th percentile",
         f"{status['flood_p99_ms']:.2f} ms", "", None),
    ]
    pool_shape = f"{pool['transactions']} payments of {pool['inputs']} inputs"
    rows += [
        (f"loop stall while a full pool ({pool_shape}) is rebuilt after a block",
         f"{pool['after_block_ms']:.0f} ms", "< 1 s", pool["after_block_ms"] < 1000),
        ("the same at start-up, on the saved pool", f"{pool['start_up_ms']:.0f} ms", "< 1 s",
         pool["start_up_ms"] < 1000),
    ]
    longest = store["chains"][-1]
    for chain in store["chains"]:
        shape = f"{chain['inputs']:,} signed inputs"
        # The speed-up target is set for the longer chain only.
        target, met = (">= 50x", lambda speedup: speedup >= 50) if chain is longest else (
            "", lambda speedup: None)
        rows += [
            (f"node start to banner, {shape}: from the store / by replay",
             f"{1000 * chain['start_store']:.0f} ms / {chain['start_replay']:.2f} s"
             f" ({chain['start_speedup']:.0f}x)", target, met(chain["start_speedup"])),
            (f"one balance-address, {shape}: from the store / by replay",
             f"{1000 * chain['balance_store']:.0f} ms / {chain['balance_replay']:.2f} s"
             f" ({chain['balance_speedup']:.0f}x)", target, met(chain["balance_speedup"])),
        ]
    commit = micro["BM_StoreCommitDuringSync"]
    commit_share = commit["store_commit_seconds"] / catch_up["catch_up_seconds"]
    rows += [
        ("balance-address from the store, longer chain / shorter",
         f"{store['balance_store_growth']:.2f}x", "<= 2x", store["balance_store_growth"] <= 2),
        (f"state store commits in a sync of {commit['blocks']:,.0f} signed blocks (batches of 32)",
         f"{commit['store_commit_seconds']:.2f} s ({commit['store_commit_ms_per_block']:.2f} ms"
         " a block)", "", None),
        ("the same / catch-up time from 1 peer", f"{100 * commit_share:.1f} %", "< 10 %",
         commit_share < 0.10),
    ]
    for chain in memory["chains"]:
        rows.append((f"node of {chain['blocks']:,} signed blocks, from the store: resident"
                     " (anonymous) / start to banner",
                     f"{chain['VmRSS'] / 1024:.1f} ({chain['RssAnon'] / 1024:.1f}) MiB / "
                     f"{1000 * chain['start_seconds']:.0f} ms", "", None))
    for chain in synced["chains"]:
        rows.append((f"node after catching up {chain['blocks']:,} signed blocks from a peer:"
                     " resident (anonymous, mapped files)",
                     f"{chain['VmRSS'] / 1024:.1f} ({chain['RssAnon'] / 1024:.1f},"
                     f" {chain['RssFile'] / 1024:.1f}) MiB", "", None))
    rows += [
        ("resident memory after catching up, largest chain / smallest",
         f"{synced['rss_growth']:.2f}x", "<= 1.5x", synced["rss_growth"] <= 1.5),
        ("resident memory from the store, largest chain / smallest",
         f"{memory['rss_growth']:.2f}x", "<= 1.5x", memory["rss_growth"] <= 1.5),
        ("start-up from the store, largest chain / smallest", f"{memory['start_growth']:.2f}x",
         "<= 2x", memory["start_growth"] <= 2),
    ]
    widths = [max(len(row[i]) for row in rows) for i in range(3)]
    print()
    print(f"{'figure':<{widths[0]}}  {'measured':<{widths[1]}}  {'target':<{widths[2]}}  met")
    for name, value, target, met in rows:
        verdict = "" if met is None else ("yes" if met else "NO")
        print(f"{name:<{widths[0]}}  {value:<{widths[1]}}  {target:<{widths[2]}}  {verdict}")


if __name__ == "__main__":
    main()
