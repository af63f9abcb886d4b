"""The signed development-network journals of the end-to-end benchmarks: written once by
vorn-bench-journal into the build's cache directory, then reused."""

import pathlib
import subprocess
import sys


def signed_journal(bin_dir, cache_dir, payment_blocks, payments_per_block,
                   split_block_outputs=None):
    """The cached journal and what its writer said of it: `blocks`, `inputs` and `watched`,
    the address of an owner whose one coin does not grow with the chain. With
    `split_block_outputs`, no block funding the payments has more outputs than that."""
    split = "" if split_block_outputs is None else f"-split{split_block_outputs}"
    path = cache_dir / f"signed-{payment_blocks}x{payments_per_block}{split}.journal"
    info = path.with_suffix(".info")
    if not path.exists() or not info.exists():
        cache_dir.mkdir(parents=True, exist_ok=True)
        partial = cache_dir / "signed-journal.partial"
        partial.unlink(missing_ok=True)
        print(f"writing {path} (signing {payment_blocks * payments_per_block} payments)...",
              flush=True)
        split_argument = [] if split_block_outputs is None else [str(split_block_outputs)]
        out = subprocess.run([str(bin_dir / "vorn-bench-journal"), str(partial),
                              str(payment_blocks), str(payments_per_block), *split_argument],
                             check=True, capture_output=True, text=True).stdout
        info.write_text(out)
        partial.rename(path)
    return path, dict(item.split("=", 1) for item in info.read_text().split())


def bench_arguments(doc):
    """LOCAL_BIN_DIR CACHE_DIR [RUNS] from the command line (3 runs by default); the usage
    line of `doc`, the third line from its end, when they are wrong."""
    if len(sys.argv) not in (3, 4):
        sys.exit(doc.rstrip().splitlines()[-3].strip())
    runs = int(sys.argv[3]) if len(sys.argv) == 4 else 3
    return pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), runs
