"""vorn-peer's command line: serve options refused at start-up, client argument checks,
usage, and the chain lock that keeps a second node away."""

import pytest

from node_harness import LOOPBACK, free_port, free_port_pair, run

P2P = "40001"
CONTROL = "40002"
PORT_RULE = "port must be 1024..65535"
POLICY = "only loopback or RFC1918 private IPv4 allowed unless --internet-test is enabled"
ONION = "--onion-adapter requires one to four dedicated loopback lanes and discovery off"
MINE_COUNT = "automatic mine count must be 1..250000"
# Options that parse reach the start-up, whose first step, the chain's lock, fails for a
# chain in a directory that does not exist.
PARSED = "database is already in use or cannot be locked"
LANES = [f"{LOOPBACK}:{port}" for port in (19022, 19024, 19026, 19028)]
EIGHT_PEERS = [f"{LOOPBACK}:{1031 + 2 * i}" for i in range(8)]


def usage(network):
    return ("Usage: vorn-peer serve CHAIN P2P_PORT --control-port CONTROL_PORT "
            "[--bind PRIVATE_IPV4] [--public-network] [--discover] [--advertise IPV4:P2P_PORT] "
            "[--onion-adapter] [--mine ADDRESS] [--mine-count N] "
            "[--mining-mode low|medium|high] [--mining-mode-file PATH] [--max-index-entries N] "
            "[--max-delta-entries N] [--max-active-utxos N] [--max-body-bytes N] "
            "[PEER_IP:PORT ...]\n"
            "vorn-peer status IP:PORT [--onion-adapter] | submit IP:PORT TXFILE\n"
            f"Network profile: {network}. Mining control is loopback-only.\n")


def ports(*rest):
    return [P2P, "--control-port", CONTROL, *rest]


# The arguments after `serve CHAIN`; "{addr}" stands for a valid address of the build.
REFUSED_SERVE = [
    (["1023", "--control-port", CONTROL], PORT_RULE),
    (["65536", "--control-port", CONTROL], PORT_RULE),
    (["+2000", "--control-port", CONTROL], PORT_RULE),
    ([" 2000", "--control-port", CONTROL], PORT_RULE),
    (["2000x", "--control-port", CONTROL], PORT_RULE),
    (["", "--control-port", CONTROL], PORT_RULE),
    (["1023", "--control", CONTROL], PORT_RULE),
    ([P2P, "--control-port", "1023"], PORT_RULE),
    ([P2P, "--control", CONTROL], "--control-port required"),
    ([P2P, "--control-port", P2P], "P2P and control ports must differ"),
    ([P2P, "--control-port", "0" + P2P], "P2P and control ports must differ"),
    ([P2P, "--control-port", P2P, "--no-such-option"], "P2P and control ports must differ"),
    (ports(*EIGHT_PEERS, "not-a-peer"), "at most eight configured peers"),
    (ports("--onion-adapter", "--onion-adapter", LANES[0]), "duplicate --onion-adapter"),
    (ports("--discover", "--discover"), "duplicate --discover"),
    (ports("--advertise"), "--advertise requires one IPv4:port"),
    (ports("--advertise", "127.0.0.1:40003", "--advertise", "127.0.0.1:40004"),
     "--advertise requires one IPv4:port"),
    (ports("--bind"), "--bind requires private IPv4"),
    (ports("--bind", "8.8.8.8"), POLICY),
    (ports("--public-network", "--bind", "8.8.8.8", "127.0.0.1:40005"), POLICY),
    (ports("--bind", "localhost"), "numeric IPv4 address required"),
    (ports("--mining-mode"), "--mining-mode requires low, medium or high"),
    (ports("--mining-mode", "turbo"), "mining mode must be low, medium or high"),
    (ports("--mining-mode-file"), "--mining-mode-file requires one path"),
    (ports("--mining-mode-file", "a", "--mining-mode-file", "b"),
     "--mining-mode-file requires one path"),
    (ports("--mine"), "--mine requires one wallet address"),
    (ports("--mine", "{addr}", "--mine", "{addr}"), "--mine requires one wallet address"),
    (ports("--mine", "nonsense"), "address network or length"),
    (ports("--mine-count"), "--mine-count requires one count"),
    (ports("--mine", "{addr}", "--mine-count", "0"), MINE_COUNT),
    (ports("--mine", "{addr}", "--mine-count", "250001"), MINE_COUNT),
    (ports("--mine", "{addr}", "--mine-count", "12x"), MINE_COUNT),
    (ports("--mine", "{addr}", "--mine-count", "-1"), MINE_COUNT),
    (ports("--mine-count", "1", "--mine-count", "2", "--mine", "{addr}"),
     "--mine-count requires one count"),
    (ports("--mine-count", "5"), "--mine-count requires --mine"),
    (ports("--max-delta-entries"), "--max-delta-entries requires one count"),
    (ports("--max-index-entries", "0"), "index entry budget must be 1..1000000000"),
    (ports("--max-body-bytes", "3999999"), "body byte budget must be 4000000..1099511627776"),
    (ports("--public-network"), "--internet-test requires explicit peers"),
    (ports("--onion-adapter"), ONION),
    (ports("--onion-adapter", "127.0.0.1:19023"), ONION),
    (ports("--onion-adapter", "10.0.0.1:19022"), ONION),
    (ports("--onion-adapter", *LANES, LANES[0]), ONION),
    (ports("--onion-adapter", "--discover", LANES[0]), ONION),
    (ports(f"127.0.0.1:{P2P}"), "peer is a local endpoint"),
    (ports(P2P), "peer is a local endpoint"),
    (ports(f"127.0.0.1:{CONTROL}"), "peer is a local endpoint"),
    (ports("--bind", "10.0.0.2", f"10.0.0.2:{P2P}"), "peer is a local endpoint"),
    (ports("--advertise", "127.0.0.1:40003"), "--advertise requires --discover"),
    (ports("--discover", "--public-network", "--bind", "10.0.0.2"),
     "Internet discovery requires --advertise PUBLIC_IPV4:P2P_PORT"),
    (ports("--discover", "--advertise", "10.0.0.1:40001"),
     "advertised address outside discovery scope"),
    (ports("--discover", "--advertise", f"127.0.0.1:{CONTROL}"),
     "never advertise the control port"),
    (ports("--discover", "10.0.0.5:5000"), "configured peer outside discovery scope"),
    (ports("8.8.8.8:9000", "--mine", "{addr}"), POLICY),
    # Options that parse reach the lock of a chain that cannot be.
    (ports("--discover"), PARSED),
    (ports("--discover", *EIGHT_PEERS[:7]), PARSED),
    (ports("--mine", "{addr}"), PARSED),
    (ports("--mine", "{addr}", "--mine-count", "250000"), PARSED),
    (ports(*EIGHT_PEERS, "--mine", "{addr}"), PARSED),
    (ports("--onion-adapter", *LANES[:2], "--mine", "{addr}"), PARSED),
    # The public mode applies to peers written before it as well.
    (ports("8.8.8.8:9000", "--public-network", "--mine", "{addr}"), PARSED),
    (ports("--mining-mode", "low", "--mining-mode", "high", "--bind", "10.0.0.2", "--bind",
           "127.0.0.1", "--mine", "{addr}"), PARSED),
    (ports("--max-index-entries", "10", "--max-delta-entries", "1", "--max-active-utxos", "10",
           "--max-body-bytes", "4000000", "--mine", "{addr}"), PARSED),
    # The longest serve command line.
    (ports(*["--public-network"] * 30), "--internet-test requires explicit peers"),
]


@pytest.mark.parametrize("args,message", REFUSED_SERVE,
                         ids=[f"{index}-{case[1]}" for index, case in enumerate(REFUSED_SERVE)])
def test_refused_serve_arguments(bin_dir, dev_address, tmp_path, args, message):
    chain = tmp_path / ("missing/chain" if message == PARSED else "chain")
    args = [arg.replace("{addr}", dev_address) for arg in args]
    assert run(bin_dir / "vorn-peer", "serve", chain, *args, timeout=30) == (
        1, "", message + "\n")
    # Refused before the chain was locked or touched.
    assert list(tmp_path.iterdir()) == []


def test_an_empty_chain_path_is_refused_as_such(bin_dir):
    assert run(bin_dir / "vorn-peer", "serve", "", *ports(), timeout=30) == (
        1, "", "chain path must not be empty\n")


@pytest.mark.parametrize("args", [
    [],
    ["serve"],
    ["serve", "chain", P2P, "--control-port"],
    ["serve", "chain", *ports(*["--public-network"] * 31)],
    ["Serve", "chain", *ports()],
    ["status"],
    ["status", "127.0.0.1:40001", "--onion"],
    ["local-status", CONTROL, "--control", "chain.control"],
    ["mine", CONTROL, "addr", "1", "--control-file"],
])
def test_usage(bin_dir, network, args):
    assert run(bin_dir / "vorn-peer", *args) == (2, "", usage(network))


def test_refused_client_arguments(bin_dir, network, dev_address, tmp_path):
    unused = f"{LOOPBACK}:{free_port()}"
    short_secret = tmp_path / "short.control"
    short_secret.write_bytes(bytes(31))
    long_secret = tmp_path / "long.control"
    long_secret.write_bytes(bytes(33))
    absent = tmp_path / "absent"
    cases = [
        (["status", "8.8.8.8:9000"], POLICY),
        (["status", "localhost:9000"], "numeric IPv4 address required"),
        (["status", "127.0.0.1:1023"], PORT_RULE),
        (["status", "127.0.0.1:19023", "--onion-adapter"],
         "onion adapter must be a dedicated loopback synchronization lane"),
        (["status", "19022", "--onion-adapter"],
         "onion adapter must be a dedicated loopback synchronization lane"),
        (["status", unused], "peer connection failed"),
        (["submit", unused, absent], "transaction open"),
        (["local-status", "40002", "--control-file", absent], "file open"),
        (["local-status", "40002", "--control-file", short_secret], "control secret length"),
        (["local-status", "40002", "--control-file", long_secret], "file size limit"),
        (["local-status", "1023", "--control-file", long_secret], "file size limit"),
        (["mine", "40002", "nonsense", "1", "--control-file", absent],
         "address network or length"),
        (["mine", "40002", dev_address, "0", "--control-file", absent], "mine count 1..100"),
        (["mine", "40002", dev_address, "101", "--control-file", absent], "mine count 1..100"),
        (["mine", "40002", dev_address, "1x", "--control-file", absent], "mine count 1..100"),
        (["mine", "40002", dev_address, "1", "--control", absent], "--control-file required"),
        (["mine", "40002", dev_address, "100", "--control-file", absent], "file open"),
    ]
    for args, message in cases:
        assert run(bin_dir / "vorn-peer", *args) == (1, "", message + "\n"), args


def test_submit_refuses_an_oversized_file_before_connecting(bin_dir, tmp_path):
    # Nobody listens on the port: only a file that passes the size check reaches the network.
    unused = f"{LOOPBACK}:{free_port()}"
    largest = tmp_path / "largest"
    largest.write_bytes(bytes(4_000_000))
    oversized = tmp_path / "oversized"
    oversized.write_bytes(bytes(4_000_001))
    assert run(bin_dir / "vorn-peer", "submit", unused, oversized) == (
        1, "", "transaction size\n")
    assert run(bin_dir / "vorn-peer", "submit", unused, largest) == (
        1, "", "peer connection failed\n")


def test_second_node_on_the_same_chain_is_refused(start_node, bin_dir, network):
    node = start_node()
    p2p_port, control_port = free_port_pair()
    code, out, err = run(bin_dir / "vorn-peer", "serve", node.chain, p2p_port,
                         "--control-port", control_port, timeout=30)
    assert (code, out, err) == (1, "", "database is already in use or cannot be locked\n")
    # The refused process left the running node's control secret alone.
    code, out, err = node.local_status()
    assert (code, err) == (0, "") and out.startswith(f"network={network} height=0 ")
