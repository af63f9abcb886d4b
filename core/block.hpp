#pragma once

#include <span>
#include <vector>

#include "core/header.hpp"
#include "core/transaction.hpp"

namespace vorn {

// The first transaction is the coinbase; every genesis block has none at all.
struct Block {
    Header header;
    std::vector<Transaction> transactions;

    bool operator==(const Block&) const = default;
};

// header (224) | transaction count (u32) | each transaction as a blob.
Bytes encode_block(const Block& block);
Block decode_block(ByteSpan bytes);

// Leaves are the txids in block order ("duplicate transaction" on a repeat); a level's odd
// last digest is paired with itself. An empty list has the root of the "VORN/empty/1" tag.
Hash512 merkle_root(const std::vector<Transaction>& transactions);
// The same from the transactions' ids, for a caller that needs them anyway.
Hash512 merkle_root_of_ids(std::span<const Hash512> txids);

}  // namespace vorn
