"""A node pushed past the chain file's 1 GiB limit with real signed blocks: it follows its
peer across the limit into a continuation file, restarts on the whole chain, and goes on
following. A long run, outside `make test` and `make bench`.

Writes (once, then reuses) a development-network journal of full blocks of signed payments
that passes 1 GiB, so that its writer already continues it in `.2`; serves a copy of it
from one node, lets a fresh node catch up from that one (its own journal crosses the limit
as it stores the blocks), stops and restarts the fresh node on its chain of two files, has
the serving node mine one block more and waits for the fresh node to take it. Prints the
time of each step.

    python3 bench/past_file_limit.py LOCAL_BIN_DIR CACHE_DIR

The last line is `RESULT {json}`.
"""

import json
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "functional"))

import node_harness  # noqa: E402
from node_harness import NodeProcess, control_status, genesis_id  # noqa: E402

NETWORK = "local"
FILE_LIMIT = 1 << 30
# Payments of one input and two outputs are about 5.3 kB; 700 of them nearly fill a block's
# 4,000,000 bytes, and 270 such blocks pass 1 GiB.
PAYMENT_BLOCKS = 270
PAYMENTS_PER_BLOCK = 700
STEP_LIMIT_SECONDS = 3600
POLL_SECONDS = 0.5


def journal_files(chain):
    """The chain's files in order: CHAIN, CHAIN.2, CHAIN.3, ..."""
    files = [chain]
    while (next_file := pathlib.Path(f"{chain}.{len(files) + 1}")).exists():
        files.append(next_file)
    return files


def write_journal(bin_dir, cache_dir):
    """The cached journal of more than 1 GiB (its files beside it) and its writer's words."""
    directory = cache_dir / f"past-limit-{PAYMENT_BLOCKS}x{PAYMENTS_PER_BLOCK}"
    chain, info = directory / "chain", directory / "chain.info"
    if not info.exists():
        shutil.rmtree(directory, ignore_errors=True)
        directory.mkdir(parents=True)
        print(f"writing {chain} (signing {PAYMENT_BLOCKS * PAYMENTS_PER_BLOCK} payments)...",
              flush=True)
        started = time.perf_counter()
        out = subprocess.run([str(bin_dir / "vorn-bench-journal"), str(chain),
                              str(PAYMENT_BLOCKS), str(PAYMENTS_PER_BLOCK)],
                             check=True, capture_output=True, text=True).stdout
        print(f"written in {time.perf_counter() - started:.0f} s: {out.strip()}", flush=True)
        info.write_text(out)
    words = dict(item.split("=", 1) for item in info.read_text().split())
    return chain, words


def copy_chain(chain, target):
    target.parent.mkdir(parents=True)
    for index, source in enumerate(journal_files(chain), start=1):
        shutil.copyfile(source, target if index == 1 else pathlib.Path(f"{target}.{index}"))


def height_of(node, genesis):
    return int(control_status(node, genesis)[1]["height"])


def wait_for_height(node, genesis, height):
    started = time.perf_counter()
    while height_of(node, genesis) < height:
        if time.perf_counter() - started > STEP_LIMIT_SECONDS:
            sys.exit(f"no height {height} within {STEP_LIMIT_SECONDS} s")
        time.sleep(POLL_SECONDS)
    return time.perf_counter() - started


def timed_start(node):
    started = time.perf_counter()
    node.start()
    return time.perf_counter() - started


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.rstrip().splitlines()[-3].strip())
    bin_dir, cache_dir = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    # Loading a chain of more than 1 GiB takes longer than the tests' banner wait.
    node_harness.BANNER_TIMEOUT = STEP_LIMIT_SECONDS
    journal, words = write_journal(bin_dir, cache_dir)
    files = journal_files(journal)
    assert len(files) >= 2 and files[0].stat().st_size <= FILE_LIMIT, files
    height = int(words["blocks"])
    genesis = genesis_id(bin_dir)
    figures = {"blocks": height, "inputs": int(words["inputs"]),
               "stored_bytes": sum(path.stat().st_size for path in files)}

    with tempfile.TemporaryDirectory(prefix="vorn-past-limit-", dir=cache_dir) as directory:
        directory = pathlib.Path(directory)
        serving = NodeProcess(bin_dir, NETWORK, directory / "serving" / "chain")
        copy_chain(journal, serving.chain)
        figures["serving_start_seconds"] = timed_start(serving)
        try:
            fresh = NodeProcess(bin_dir, NETWORK, directory / "fresh" / "chain",
                                extra_args=[f"127.0.0.1:{serving.p2p_port}"])
            fresh.chain.parent.mkdir()
            started = time.perf_counter()
            fresh.start()
            wait_for_height(fresh, genesis, height)
            figures["catch_up_seconds"] = time.perf_counter() - started
            fresh.stop()
            fresh_files = journal_files(fresh.chain)
            assert len(fresh_files) >= 2, fresh_files
            assert all(path.stat().st_size <= FILE_LIMIT for path in fresh_files), fresh_files
            figures["fresh_files"] = [path.stat().st_size for path in fresh_files]

            figures["restart_seconds"] = timed_start(fresh)
            try:
                assert height_of(fresh, genesis) == height
                code, out, err = serving.mine(words["watched"], 1)
                assert code == 0, (out, err)
                figures["follow_seconds"] = wait_for_height(fresh, genesis, height + 1)
            finally:
                fresh.stop()
        finally:
            serving.stop()

    print(f"{height} blocks, {figures['inputs']} signed inputs, "
          f"{figures['stored_bytes'] / (1 << 30):.2f} GiB in {len(files)} files")
    print(f"serving node started in {figures['serving_start_seconds']:.1f} s; fresh node caught "
          f"up in {figures['catch_up_seconds']:.1f} s (files of "
          f"{', '.join(str(size) for size in figures['fresh_files'])} bytes), restarted in "
          f"{figures['restart_seconds']:.1f} s, took the next block in "
          f"{figures['follow_seconds']:.1f} s")
    print("RESULT " + json.dumps(figures))


if __name__ == "__main__":
    main()
