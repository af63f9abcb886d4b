"""The status UTXO hash of a non-empty set, recomputed here from the set's documented layout:
per coin in outpoint order txid (64), output index (u32), amount (u64), owner key id (32),
height (u64) and coinbase flag (1 byte), all little-endian, hashed whole with SHA3-512."""

import hashlib
import re
import struct

import pytest

from node_harness import DEV_SEED, run

CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"
SUBSIDY = 5_000_000_000
PAYMENT = 1_234_567


def key_id_of(address):
    """The 32 key-id bytes of an address: its 52 data values regrouped from 5 to 8 bits."""
    values = [CHARSET.index(c) for c in address[5:57]]
    accumulator, bits, out = 0, 0, bytearray()
    for value in values:
        accumulator = (accumulator << 5) | value
        bits += 5
        if bits >= 8:
            bits -= 8
            out.append((accumulator >> bits) & 0xFF)
    assert len(out) == 32 and bits == 4
    return bytes(out)


def txid(encoding):
    return hashlib.sha3_512(b"VORN/tx/1" + encoding).digest()


def coinbase_encoding(height, value, owner):
    # version, coinbase height, no inputs, one output
    return struct.pack("<IQII", 1, height, 0, 1) + struct.pack("<Q", value) + owner


def utxo_hash(coins):
    """coins: {(txid, index): (value, owner, height, coinbase)}"""
    data = b"".join(
        txid_ + struct.pack("<IQ", index, value) + owner + struct.pack("<Q", height)
        + bytes([coinbase])
        for (txid_, index), (value, owner, height, coinbase) in sorted(coins.items()))
    return hashlib.sha3_512(data).hexdigest()


def test_utxo_hash_matches_the_documented_layout(start_node, network, bin_dir, dev_address,
                                                 tmp_path):
    if network != "local":
        pytest.skip("a non-empty set needs mined blocks: only the development network mines "
                    "on request, and a mainnet block takes billions of hashes")
    owner = key_id_of(dev_address)
    node = start_node()
    for count in (100, 1):
        code, out, err = node.mine(dev_address, count)
        assert (code, err) == (0, ""), err

    # One payment spends a mature coinbase; the next block confirms it and takes its fee.
    payment_file = tmp_path / "payment"
    code, out, err = run(bin_dir / "vorn-devtx", "pay", node.chain, DEV_SEED, 0, PAYMENT,
                         payment_file)
    assert (code, err) == (0, ""), err
    assert node.submit(payment_file) == (0, "Transaction admitted\n", "")
    code, out, err = node.mine(dev_address, 1)
    assert (code, err) == (0, ""), err

    coins = {}
    for height in range(1, 103):
        value = SUBSIDY + (SUBSIDY - PAYMENT if height == 102 else 0)
        coins[(txid(coinbase_encoding(height, value, owner)), 0)] = (value, owner, height, 1)
    payment = payment_file.read_bytes()
    # version (4), coinbase height (8), input count (4), then the first input's outpoint
    spent = (payment[16:80], struct.unpack_from("<I", payment, 80)[0])
    assert spent in coins
    del coins[spent]
    coins[(txid(payment), 0)] = (PAYMENT, owner, 102, 0)

    code, out, err = node.local_status()
    assert (code, err) == (0, "")
    fields = dict(re.findall(r"(\w+)=(\S+)", out))
    assert fields["height"] == "102"
    assert fields["utxos"] == str(len(coins)) == "102"
    assert fields["utxo_hash"] == utxo_hash(coins)
