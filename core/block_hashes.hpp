#pragma once

#include <vector>

#include "core/block.hpp"
#include "core/signature_check.hpp"

namespace vorn {

// What validating a block hashes from the block alone: every transaction's id and the key id
// of every input's public key. Neither needs the chain, so they are worked out before it is
// looked at, on several threads when there are several.
struct BlockHashes {
    // In block order.
    std::vector<Hash512> txids;
    // Over every input of every transaction, in block order. Empty when some public key has
    // the wrong length: validation then meets that fault where its rule is due.
    std::vector<KeyId> key_ids;
};

BlockHashes hash_block(const Block& block, SignatureChecker& workers);
// On the calling thread.
BlockHashes hash_block(const Block& block);

}  // namespace vorn
