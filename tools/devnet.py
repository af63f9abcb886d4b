#!/usr/bin/env python3
"""A development network on this machine: three local-network nodes on loopback that know
each other, the first mining in low mode to a wallet made for the devnet, and a status table
of all three every few seconds. Ctrl-C stops every node cleanly; the chains, the wallet and
the logs stay in the data folder for the next start.

    python3 tools/devnet.py --bin-dir build/local/bin --data data/devnet
"""

import argparse
import os
import pathlib
import pty
import re
import signal
import subprocess
import sys
import time

import pexpect
import pexpect.fdpexpect

LOOPBACK = "127.0.0.1"
NODES = 3
# The devnet wallet guards play money on a network that exists only here; its password is
# printed so that the tour can use it.
WALLET_PASSWORD = "devnet-password"
STOP_TIMEOUT = 20


def wallet_with_terminal(bin_dir, args, answers):
    """Runs vorn-wallet with its standard input and error on a pseudo-terminal (passwords
    are read only from a terminal), answering each prompt in turn: (code, stdout)."""
    master, slave = pty.openpty()
    process = subprocess.Popen([str(bin_dir / "vorn-wallet"), *map(str, args)], stdin=slave,
                               stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    terminal = pexpect.fdpexpect.fdspawn(master, timeout=60)
    try:
        for prompt, answer in answers:
            terminal.expect_exact(prompt)
            terminal.sendline(answer)
        out, _ = process.communicate(timeout=60)
    except pexpect.ExceptionPexpect:
        process.kill()
        out, _ = process.communicate(timeout=60)
    finally:
        terminal.close()
    return process.returncode, out.decode()


def devnet_wallet(bin_dir, data):
    """The devnet wallet's address, creating the wallet on the first start."""
    wallet = data / "wallet"
    address_file = data / "wallet.address"
    if not wallet.exists():
        code, out = wallet_with_terminal(
            bin_dir, ["create", wallet],
            [("New wallet password (12+ bytes): ", WALLET_PASSWORD),
             ("Repeat password: ", WALLET_PASSWORD)])
        if code != 0:
            sys.exit(f"devnet: could not create the wallet {wallet}")
        address_file.write_text(out.splitlines()[0] + "\n")
    return address_file.read_text().strip()


def node_ports(base_port, index):
    return base_port + 2 * index, base_port + 2 * index + 1


def start_nodes(bin_dir, data, base_port, address):
    nodes = []
    for index in range(NODES):
        p2p, control = node_ports(base_port, index)
        peers = [f"{LOOPBACK}:{node_ports(base_port, other)[0]}"
                 for other in range(NODES) if other != index]
        mining = ["--mine", address, "--mining-mode", "low"] if index == 0 else []
        chain = data / f"node{index + 1}" / "chain"
        chain.parent.mkdir(parents=True, exist_ok=True)
        # Each node in a process group of its own: Ctrl-C reaches the devnet, which stops the
        # nodes in order instead of all at once.
        process = subprocess.Popen(
            [str(bin_dir / "vorn-peer"), "serve", str(chain), str(p2p), "--control-port",
             str(control), *mining, *peers],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            start_new_session=True)
        banner = process.stdout.readline().decode()
        if not banner.startswith("VORN "):
            error = process.stderr.read().decode().strip()
            stop_nodes(nodes)
            sys.exit(f"devnet: node {index + 1} did not start: {error}")
        nodes.append({"name": f"node{index + 1}", "process": process, "chain": chain,
                      "p2p": p2p, "control": control})
    return nodes


def stop_nodes(nodes):
    for node in nodes:
        if node["process"].poll() is None:
            node["process"].send_signal(signal.SIGINT)
    deadline = time.monotonic() + STOP_TIMEOUT
    for node in nodes:
        try:
            node["process"].wait(timeout=max(0.1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            node["process"].kill()
            node["process"].wait()


def status_of(bin_dir, node):
    try:
        result = subprocess.run(
            [str(bin_dir / "vorn-peer"), "status", f"{LOOPBACK}:{node['p2p']}"],
            capture_output=True, timeout=10)
    except subprocess.TimeoutExpired:
        return None
    if result.returncode != 0:
        return None
    return dict(re.findall(r"(\w+)=(\S+)", result.stdout.decode()))


def print_table(bin_dir, nodes):
    print(f"{'node':<6} {'height':>7}  {'tip':<16}  {'peers':>5}  {'mempool':>7}  "
          f"{'hash/s':>8}", flush=True)
    for node in nodes:
        fields = status_of(bin_dir, node)
        if fields is None:
            print(f"{node['name']:<6} {'-':>7}  (no answer)", flush=True)
            continue
        print(f"{node['name']:<6} {fields['height']:>7}  {fields['tip'][:16]:<16}  "
              f"{fields['peer_known']:>5}  {fields['mempool']:>7}  "
              f"{fields['last_pipeline_hps']:>8}", flush=True)
    print(flush=True)


def print_introduction(nodes, data, address):
    print("Devnet running: three development-network nodes on loopback; node1 mines.")
    for node in nodes:
        print(f"  {node['name']}: P2P {LOOPBACK}:{node['p2p']}  control {node['control']}  "
              f"chain {node['chain']}  (pid {node['process'].pid})")
    print(f"  wallet: {data / 'wallet'}  password: {WALLET_PASSWORD}")
    print(f"  address: {address}")
    print("Ctrl-C stops every node; the data stays for the next start.\n", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin-dir", type=pathlib.Path, default=pathlib.Path("build/local/bin"))
    parser.add_argument("--data", type=pathlib.Path, default=pathlib.Path("data/devnet"))
    parser.add_argument("--base-port", type=int, default=19440,
                        help="the nodes use this port and the five after it")
    parser.add_argument("--interval", type=float, default=5.0,
                        help="seconds between status tables")
    options = parser.parse_args()
    options.data.mkdir(parents=True, exist_ok=True)

    address = devnet_wallet(options.bin_dir, options.data)
    nodes = start_nodes(options.bin_dir, options.data, options.base_port, address)
    try:
        print_introduction(nodes, options.data, address)
        while True:
            time.sleep(options.interval)
            for node in nodes:
                if node["process"].poll() is not None:
                    error = node["process"].stderr.read().decode().strip()
                    raise SystemExit(f"devnet: {node['name']} ended: {error}")
            print_table(options.bin_dir, nodes)
    except KeyboardInterrupt:
        pass
    finally:
        stop_nodes(nodes)
    print(f"Devnet stopped; its data stays in {options.data}/", flush=True)


if __name__ == "__main__":
    main()
