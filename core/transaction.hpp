#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bytes.hpp"
#include "core/little_endian.hpp"
#include "core/network.hpp"

namespace vorn {

struct Outpoint {
    Hash512 txid{};
    std::uint32_t index = 0;

    // By txid as unsigned bytes, then by index: the order of every map keyed by outpoint.
    // Maps of coins compare outpoints at every step; txids are evenly spread, so their first
    // eight bytes taken as one word nearly always decide, without a call to memcmp.
    std::strong_ordering operator<=>(const Outpoint& other) const {
        const std::uint64_t head = load_be64(txid.data());
        const std::uint64_t other_head = load_be64(other.txid.data());
        if (head != other_head) return head <=> other_head;
        if (const std::strong_ordering by_txid = txid <=> other.txid; by_txid != 0) {
            return by_txid;
        }
        return index <=> other.index;
    }
    bool operator==(const Outpoint&) const = default;
};

// An unspent output as the UTXO set holds it.
struct Coin {
    std::uint64_t value = 0;
    KeyId owner{};
    std::uint64_t height = 0;
    bool coinbase = false;

    bool operator==(const Coin&) const = default;
};

// Whether a transaction in a block at `height` may spend `coin`: a coinbase output only once
// it is kCoinbaseMaturity blocks deep.
bool is_spendable_at(const Coin& coin, std::uint64_t height);

struct TxOutput {
    std::uint64_t value = 0;
    KeyId owner{};

    bool operator==(const TxOutput&) const = default;
};

struct TxInput {
    Outpoint prevout;
    // Decoding accepts any length up to the blob limit; the exact ML-DSA-65 lengths are
    // consensus rules checked during validation.
    Bytes public_key;
    Bytes signature;

    bool operator==(const TxInput&) const = default;
};

struct Transaction {
    std::uint32_t version = 1;
    // The block height in a coinbase transaction, 0 in every other one.
    std::uint64_t coinbase_height = 0;
    std::vector<TxInput> inputs;
    std::vector<TxOutput> outputs;

    bool operator==(const Transaction&) const = default;
};

// Without signatures every input's signature is written as an empty blob, whatever it
// holds: that is the form signatures are made over.
Bytes encode_transaction(const Transaction& tx, bool with_signatures);
Transaction decode_transaction(ByteSpan bytes);

// Commits to the signatures too: re-signing a transaction changes its txid.
Hash512 transaction_id(const Transaction& tx);

// Requires exactly 1952 bytes ("ML-DSA-65 public key length").
KeyId key_id(ByteSpan public_key);

// The bytes transaction_id hashes with SHA3-512 and key_id with SHA3-256 (with the same
// requirement), for hashing many at once (core/hash_lanes.hpp).
Bytes transaction_id_preimage(const Transaction& tx);
Bytes key_id_preimage(ByteSpan public_key);

// The bytes ML-DSA-65 signs for input `input_index`: the tag, the network, the unsigned
// transaction, the input's position and the coin it spends. Not hashed.
Bytes signature_message(NetworkId network, const Transaction& tx, std::uint32_t input_index,
                        const Coin& spent);
// The same message in its two parts: what every input of `tx` shares (tag, network, unsigned
// transaction), then the input's own (position, coin value and owner), of fixed size; for
// digests of many inputs' messages that hash the shared part once.
inline constexpr std::size_t kSignatureMessageInputBytes = 4 + 8 + 32;
Bytes signature_message_shared(NetworkId network, const Transaction& tx);
Bytes signature_message_input(std::uint32_t input_index, const Coin& spent);

}  // namespace vorn
