#pragma once

#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "core/block.hpp"
#include "core/hash_lanes.hpp"
#include "core/signature_check.hpp"

namespace vorn {

// What validating a block hashes from the block alone: every transaction's id and the key id
// of every input's public key. Neither needs the chain, so they are worked out before it is
// looked at, several messages at a time in the Keccak lanes and on several threads when
// there are several.
struct BlockHashes {
    // In block order.
    std::vector<Hash512> txids;
    // Over every input of every transaction, in block order. Empty when some public key has
    // the wrong length: validation then meets that fault where its rule is due.
    std::vector<KeyId> key_ids;
    // The merkle root of `txids`, when whoever prepared the block worked it out (absent when
    // the ids repeat: acceptance then meets that fault in its turn).
    std::optional<Hash512> merkle_root;
};

// Messages gathered from one or more blocks to be hashed together, so that the lanes stay
// full however small each block is. A digest is written only by hash(); until then every
// BlockHashes and digest given to add_block and add must stay where it is, unresized.
class HashBatch {
public:
    // Sizes `hashes` for `block` and adds the block's messages, their digests going there.
    // The block may go once this returns.
    void add_block(const Block& block, BlockHashes& hashes);
    // SHA3-512 of `message`, whose bytes must stay put until hash() returns.
    void add(ByteSpan message, Hash512& digest);
    // Hashes everything added so far; in slices on the workers when given them.
    void hash();
    void hash(SignatureChecker& workers);

private:
    // A deque never moves what it holds, so the jobs' spans into it stay valid.
    std::deque<Bytes> preimages_;
    std::vector<Sha3Job> jobs_;
};

BlockHashes hash_block(const Block& block, SignatureChecker& workers);
// On the calling thread.
BlockHashes hash_block(const Block& block);

}  // namespace vorn
