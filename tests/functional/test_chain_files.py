"""A chain that outgrows its journal file goes on in CHAIN.2, CHAIN.3 and so on. The node is
run with a file limit of a few kilobytes (VORN_TEST_JOURNAL_FILE_BYTES, read only by tests),
so a short development chain spans several files, and every program follows it across them:
the node's start from the store and by a full replay, `vorn verify-local`, `vorn block`, the
wallet, snapshots; a kill during the first append to a new file costs nothing committed; a
missing or foreign continuation is an error naming the file; a reorganisation forks in an
earlier file."""

import re
import shutil

import pytest

from node_harness import DEV_SEED, NodeProcess, run
from test_fault_injection import start_with_fault
from test_network_sync import mine, peer_arg, same_chain, status_fields, wait_for

# Room for a block with one signed payment (about 5.5 KB) and then some: a coinbase-only
# block's frame takes about 600 bytes, so some 25 of them fill a file.
FILE_BYTES = "16384"
STATE_FIELDS = ("height", "tip", "utxos", "utxo_hash")
VERIFIED = re.compile(r"Verified height=(\d+) UTXOs=(\d+)\n")


@pytest.fixture
def small_files(monkeypatch, network):
    if network != "local":
        pytest.skip("the development network mines on request")
    monkeypatch.setenv("VORN_TEST_JOURNAL_FILE_BYTES", FILE_BYTES)


def continuations(chain):
    """The continuation files beside `chain`, in order."""
    found = []
    while (chain.parent / f"{chain.name}.{len(found) + 2}").exists():
        found.append(chain.parent / f"{chain.name}.{len(found) + 2}")
    return found


def state_of(node):
    fields = status_fields(node)
    return {name: fields[name] for name in STATE_FIELDS}


def verify(bin_dir, chain):
    return run(bin_dir / "vorn", "verify-local", chain)


def readers(bin_dir, chain, payment, dev_address):
    return [run(bin_dir / "vorn-wallet", "balance-address", dev_address, chain),
            run(bin_dir / "vorn-wallet", "payment-status", chain, payment),
            run(bin_dir / "vorn", "block", chain, 3),
            run(bin_dir / "vorn", "block", chain, 102)]


def started_state(bin_dir, chain):
    """The state a node reaches when it starts on `chain`."""
    node = NodeProcess(bin_dir, "local", chain)
    try:
        node.start()
        return state_of(node)
    finally:
        node.stop()


def without_store(chain):
    for name in ("state", "state-lock"):
        (chain.parent / f"{chain.name}.{name}").unlink(missing_ok=True)


@pytest.fixture(scope="module")
def paid_chain(bin_dir, network, dev_address, tmp_path_factory):
    """A stopped node's directory: 103 blocks paying the development key, one holding a
    payment, written into files of FILE_BYTES; and the payment's file."""
    if network != "local":
        pytest.skip("the development network mines on request")
    directory = tmp_path_factory.mktemp("files")
    chain = directory / "chain"
    payment = directory / "payment"
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("VORN_TEST_JOURNAL_FILE_BYTES", FILE_BYTES)
        node = NodeProcess(bin_dir, network, chain)
        try:
            node.start()
            for count in (100, 1):
                assert node.mine(dev_address, count)[0] == 0
            code, _, err = run(bin_dir / "vorn-devtx", "pay", chain, DEV_SEED, 0, 1000, payment)
            assert code == 0, err
            assert node.submit(payment)[0] == 0
            assert node.mine(dev_address, 2)[0] == 0
        finally:
            node.stop()
    return directory, payment


def copy_of(paid_chain, target):
    shutil.copytree(paid_chain[0], target)
    for leftover in ("chain.log", "chain.lock"):
        (target / leftover).unlink(missing_ok=True)
    return target / "chain"


def test_every_program_follows_a_chain_across_its_files(
        paid_chain, small_files, bin_dir, dev_address, tmp_path):
    chain = copy_of(paid_chain, tmp_path / "node")
    files = [chain, *continuations(chain)]
    assert len(files) >= 4
    assert all(path.stat().st_size <= int(FILE_BYTES) for path in files)

    code, out, err = verify(bin_dir, chain)
    assert (code, err) == (0, "") and VERIFIED.fullmatch(out).group(1) == "103"
    from_store = readers(bin_dir, chain, paid_chain[1], dev_address)
    assert from_store[1][1].startswith("confirmed height=102 ")
    assert all(code == 0 for code, _, _ in from_store)

    node = NodeProcess(bin_dir, "local", chain)
    try:
        node.start()
        started = state_of(node)
        # It goes on writing: the next blocks go into the last file or a new one.
        assert node.mine(dev_address, 30)[0] == 0
        grown = state_of(node)
    finally:
        node.stop()
    assert started["height"] == "103" and grown["height"] == "133"
    assert len(continuations(chain)) > len(files) - 1

    # The readers say the same from the store as from the files alone, and so does a node
    # that replays them all.
    with_store = readers(bin_dir, chain, paid_chain[1], dev_address)
    without_store(chain)
    assert readers(bin_dir, chain, paid_chain[1], dev_address) == with_store
    assert started_state(bin_dir, chain) == grown

    # A snapshot of the whole chain, and the chain it becomes, in files again.
    snapshot = tmp_path / "snapshot" / "chain"
    snapshot.parent.mkdir()
    code, _, err = run(bin_dir / "vorn-snapshot", chain, snapshot)
    assert code == 0, err
    assert verify(bin_dir, snapshot) == verify(bin_dir, chain)
    assert started_state(bin_dir, snapshot) == grown
    assert continuations(snapshot) != []
    assert verify(bin_dir, snapshot) == verify(bin_dir, chain)


@pytest.mark.parametrize("kill", ["kill:1", "kill:2"])
def test_a_kill_during_the_first_append_to_a_new_file_loses_nothing_committed(
        small_files, kill, bin_dir, dev_address, monkeypatch, tmp_path):
    chain = tmp_path / "chain"
    node = NodeProcess(bin_dir, "local", chain)
    start_with_fault(node, monkeypatch, kill, "chain.2")
    code, _, _ = node.mine(dev_address, 100)
    node.wait_exit()
    assert code != 0, "the node was not killed"
    assert (chain.parent / "chain.2").exists()
    restarts_and_goes_on(NodeProcess(bin_dir, "local", chain), bin_dir, dev_address)


def restarts_and_goes_on(node, bin_dir, dev_address):
    """After a crash: `node` comes back at the height that `vorn verify-local` of `bin_dir`
    finds in its files and mines 40 more blocks into them, which then verify at the new
    height. The height it came back at."""
    code, out, err = verify(bin_dir, node.chain)
    assert code == 0, err
    height = int(VERIFIED.fullmatch(out).group(1))
    try:
        node.start()
        assert int(state_of(node)["height"]) == height
        assert node.mine(dev_address, 40)[0] == 0
        after = state_of(node)
    finally:
        node.stop()
    assert int(after["height"]) == height + 40
    assert len(continuations(node.chain)) >= 2
    assert VERIFIED.fullmatch(verify(bin_dir, node.chain)[1]).group(1) == after["height"]
    return height


# How `damage` harms CHAIN.2, and what every program then says, naming it.
DAMAGE_MESSAGES = [
    ("missing", "journal continuation missing: {}"),
    ("foreign", "journal continuation does not follow: {}"),
]


def damage(chain, how):
    second = chain.parent / "chain.2"
    if how == "missing":
        second.unlink()
    else:
        data = bytearray(second.read_bytes())
        data[20] ^= 1  # inside the size of the file before it
        second.write_bytes(bytes(data))
    return second


@pytest.mark.parametrize("how, message", DAMAGE_MESSAGES)
def test_a_missing_or_foreign_continuation_stops_every_program_naming_it(
        paid_chain, small_files, how, message, bin_dir, dev_address, tmp_path):
    chain = copy_of(paid_chain, tmp_path / "node")
    assert len(continuations(chain)) >= 2
    expected = message.format(damage(chain, how))

    code, out, err = verify(bin_dir, chain)
    assert (code, out) == (1, "") and expected in err
    code, out, err = run(bin_dir / "vorn-wallet", "balance-address", dev_address, chain)
    assert (code, out) == (1, "") and expected in err
    node = NodeProcess(bin_dir, "local", chain)
    with pytest.raises(AssertionError, match=re.escape(expected)):
        node.start()


def test_a_lost_last_file_is_named_where_the_store_remembers_it(
        paid_chain, small_files, bin_dir, dev_address, tmp_path):
    chain = copy_of(paid_chain, tmp_path / "node")
    last = continuations(chain)[-1]
    last.unlink()
    expected = f"journal continuation missing: {last}"
    node = NodeProcess(bin_dir, "local", chain)
    with pytest.raises(AssertionError, match=re.escape(expected)):
        node.start()
    code, out, err = run(bin_dir / "vorn", "block", chain, 3)
    assert (code, out) == (1, "") and expected in err


def test_a_reorganisation_whose_fork_lies_in_an_earlier_file(
        start_node, small_files, bin_dir, dev_address, tmp_path):
    left = start_node(tmp_path / "left")
    mine(left, dev_address, 40)
    right = start_node(tmp_path / "right", [peer_arg(left)])
    wait_for(lambda: same_chain(left, right), what="a shared base")
    right.stop()
    left.stop()
    files_at_fork = len(continuations(left.chain))

    # Apart: the left branch fills more files, the right one grows longer.
    left = start_node(left.chain)
    right = start_node(right.chain)
    mine(left, dev_address, 40)
    mine(right, dev_address, 45)
    left.stop()
    # The fork's block lay in the last file then; the branch it leaves reaches a later one.
    assert len(continuations(left.chain)) > files_at_fork

    left = start_node(left.chain, [peer_arg(right)])
    wait_for(lambda: same_chain(left, right), what="both on the longer branch")
    expected = state_of(right)
    assert state_of(left) == expected
    left.stop()
    assert VERIFIED.fullmatch(verify(bin_dir, left.chain)[1]).group(1) == "85"
    left = start_node(left.chain)
    assert state_of(left) == expected
