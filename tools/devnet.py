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
import select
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


def node_command(bin_dir, data, base_port, address, index):
    p2p, control = node_ports(base_port, index)
    peers = [f"{LOOPBACK}:{node_ports(base_port, other)[0]}"
             for other in range(NODES) if other != index]
    mining = ["--mine", address, "--mining-mode", "low"] if index == 0 else []
    chain = data / f"node{index + 1}" / "chain"
    return [str(bin_dir / "vorn-peer"), "serve", str(chain), str(p2p), "--control-port",
            str(control), *mining, *peers]


def start_node(bin_dir, data, base_port, address, index):
    """Starts node `index` (from 0); its record, or the reason it did not start."""
    p2p, control = node_ports(base_port, index)
    chain = data / f"node{index + 1}" / "chain"
    chain.parent.mkdir(parents=True, exist_ok=True)
    command = node_command(bin_dir, data, base_port, address, index)
    # Each node in a process group of its own: Ctrl-C reaches the devnet, which stops the
    # nodes in order instead of all at once. What a node says on standard error goes to a
    # file, so that a chatty node never blocks on a full pipe.
    errors = chain.with_name("stderr.txt")
    with open(errors, "wb") as sink:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=sink, start_new_session=True)
    banner = process.stdout.readline().decode()
    if not banner.startswith("VORN "):
        process.wait()
        return None, errors.read_text().strip()
    return {"name": f"node{index + 1}", "index": index, "process": process, "chain": chain,
            "p2p": p2p, "control": control, "command": command, "errors": errors,
            "log": pathlib.Path(f"{chain}.log"), "reported": False, "heights": []}, None


def start_nodes(bin_dir, data, base_port, address):
    nodes = []
    for index in range(NODES):
        node, error = start_node(bin_dir, data, base_port, address, index)
        if node is None:
            stop_nodes(nodes)
            sys.exit(f"devnet: node{index + 1} did not start: {error}")
        nodes.append(node)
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


def readable_rate(per_second):
    """Hashes a second in k, M or G units."""
    value = float(per_second)
    for unit in ("", "k", "M", "G"):
        if value < 1000 or unit == "G":
            return f"{value:.0f} H/s" if unit == "" else f"{value:.2f} {unit}H/s"
        value /= 1000


def blocks_per_minute(node, height, now):
    """Blocks a minute over the last minute of tables, or None before a second table."""
    samples = node["heights"]
    samples.append((now, height))
    while samples and now - samples[0][0] > 60:
        samples.pop(0)
    first_time, first_height = samples[0]
    if now - first_time < 1:
        return None
    return (height - first_height) * 60 / (now - first_time)


def print_table(bin_dir, nodes):
    print(f"{'node':<6} {'height':>7}  {'tip':<16}  {'peers':>5}  {'mempool':>7}  "
          f"{'blocks/min':>10}  {'hash rate':>12}", flush=True)
    now = time.monotonic()
    for node in nodes:
        if node["process"].poll() is not None:
            print(f"{node['name']:<6} {'-':>7}  (stopped: type {node['index'] + 1} and Enter "
                  f"to start it again)", flush=True)
            continue
        fields = status_of(bin_dir, node)
        if fields is None:
            print(f"{node['name']:<6} {'-':>7}  (no answer)", flush=True)
            continue
        rate = blocks_per_minute(node, int(fields["height"]), now)
        print(f"{node['name']:<6} {fields['height']:>7}  {fields['tip'][:16]:<16}  "
              f"{fields['peer_known']:>5}  {fields['mempool']:>7}  "
              f"{'-' if rate is None else f'{rate:.1f}':>10}  "
              f"{readable_rate(fields['last_pipeline_hps']):>12}", flush=True)
    print(flush=True)


def last_lines(path, count=5):
    try:
        return path.read_text(errors="replace").splitlines()[-count:]
    except OSError:
        return []


def report_ended(node):
    """Says once which node ended, how, and what its log and standard error said last."""
    code = node["process"].returncode
    how = f"was stopped by signal {-code}" if code < 0 else f"ended with exit code {code}"
    print(f"devnet: {node['name']} {how}; the others keep running. Type {node['index'] + 1} "
          f"and Enter to start it again.", flush=True)
    for label, path in (("log", node["log"]), ("standard error", node["errors"])):
        lines = last_lines(path)
        if lines:
            print(f"  last lines of its {label} ({path}):", flush=True)
            for line in lines:
                print(f"    {line}", flush=True)
    node["reported"] = True


def print_introduction(nodes, data, address):
    print("Devnet running: three development-network nodes on loopback; node1 mines.")
    for node in nodes:
        print(f"  {node['name']}: P2P {LOOPBACK}:{node['p2p']}  control {node['control']}  "
              f"chain {node['chain']}  (pid {node['process'].pid})")
        print(f"    log {node['log']}")
        print(f"    command {' '.join(node['command'])}")
    print(f"  wallet: {data / 'wallet'}  password: {WALLET_PASSWORD}")
    print(f"  address: {address}")
    print("Ctrl-C stops every node; the data stays for the next start. If a node stops, type "
          "its number and Enter to start it again.\n", flush=True)


def typed_lines(timeout):
    """Lines typed on standard input within `timeout` seconds (none once it is closed)."""
    lines = []
    deadline = time.monotonic() + timeout
    while (remaining := deadline - time.monotonic()) > 0:
        if sys.stdin is None or sys.stdin.closed:
            time.sleep(remaining)
            break
        readable, _, _ = select.select([sys.stdin], [], [], remaining)
        if not readable:
            break
        line = sys.stdin.readline()
        if not line:
            sys.stdin.close()
            continue
        lines.append(line.strip())
    return lines


def restart(options, nodes, address, typed):
    for node in nodes:
        if typed != str(node["index"] + 1):
            continue
        if node["process"].poll() is None:
            print(f"devnet: {node['name']} is running", flush=True)
            return
        again, error = start_node(options.bin_dir, options.data, options.base_port, address,
                                  node["index"])
        if again is None:
            print(f"devnet: {node['name']} did not start: {error}", flush=True)
            return
        node.update(again)
        print(f"devnet: {node['name']} started again (pid {node['process'].pid})", flush=True)
        return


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
            for typed in typed_lines(options.interval):
                restart(options, nodes, address, typed)
            for node in nodes:
                if node["process"].poll() is not None and not node["reported"]:
                    report_ended(node)
            print_table(options.bin_dir, nodes)
    except KeyboardInterrupt:
        pass
    finally:
        stop_nodes(nodes)
    print(f"Devnet stopped; its data stays in {options.data}/", flush=True)


if __name__ == "__main__":
    main()
