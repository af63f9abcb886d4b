"""The chain's state store under Wine: a Windows node comes up from the store it wrote, and
the Windows wallet reads the chain while the node runs as well as after it stopped."""

import re
import shutil

import node_harness
from node_harness import DEV_SEED, LOOPBACK, NodeProcess

# What a restart must give back as it was; the rest of a status line is the node's activity.
CHAIN_FIELDS = ("network", "height", "tip", "utxos", "utxo_hash", "mempool")


def chain_status(linux_bin, node):
    code, out, err = node_harness.run(linux_bin["local"] / "vorn-peer", "status",
                                      f"{LOOPBACK}:{node.p2p_port}")
    assert (code, err) == (0, ""), out
    fields = dict(re.findall(r"(\w+)=(\S+)", out))
    return {name: fields[name] for name in CHAIN_FIELDS}


def rebuild_lines(chain):
    log = chain.parent / f"{chain.name}.log"
    return [line for line in log.read_text().splitlines() if " state_rebuild " in line]


def test_node_restarts_from_its_store_and_the_wallet_reads_it_live(tmp_path, wine_wrappers,
                                                                    linux_bin):
    code, address, err = node_harness.run(linux_bin["local"] / "vorn-devtx", "address",
                                          DEV_SEED)
    assert code == 0, err
    address = address.strip()
    chain = tmp_path / "chain"
    windows = wine_wrappers("local")
    node = NodeProcess(windows, "local", chain)

    def wallet_balance():
        return node_harness.run(windows / "vorn-wallet", "balance-address", address, chain)

    try:
        node.start()
        code, out, err = node_harness.run(linux_bin["local"] / "vorn-peer", "mine",
                                          node.control_port, address, 3, "--control-file",
                                          node.control_file)
        assert (code, err) == (0, ""), out
        mined = chain_status(linux_bin, node)
        assert mined["height"] == "3"
        node.stop()
        assert (tmp_path / "chain.state").exists()

        node.start()
        assert chain_status(linux_bin, node) == mined
        assert rebuild_lines(chain) == []

        live = wallet_balance()
        node.stop()
        stopped = wallet_balance()
    finally:
        node.stop()
    assert live == stopped
    # The same answer as a full replay of the journal alone, on Linux.
    replayed = tmp_path / "replayed"
    replayed.mkdir()
    shutil.copyfile(chain, replayed / "chain")
    assert live == node_harness.run(linux_bin["local"] / "vorn-wallet", "balance-address",
                                    address, replayed / "chain")
    assert live[1].startswith("total_atoms=") and not live[1].startswith("total_atoms=0 ")
