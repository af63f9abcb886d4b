#include "core/block_hashes.hpp"

#include <algorithm>

#include "core/mldsa.hpp"

namespace vorn {

namespace {

// Several times the widest path's lanes, so each slice keeps them full to its end, and few
// enough per block that the workers share a block of a few dozen payments.
constexpr std::size_t kJobsPerSlice = 32;

bool keys_well_formed(const Block& block) {
    return std::all_of(
        block.transactions.begin(), block.transactions.end(), [](const Transaction& tx) {
            return std::all_of(tx.inputs.begin(), tx.inputs.end(), [](const TxInput& input) {
                return input.public_key.size() == kMlDsaPublicKeyBytes;
            });
        });
}

}  // namespace

void HashBatch::add_block(const Block& block, BlockHashes& hashes) {
    const bool keys = keys_well_formed(block);
    hashes.txids.assign(block.transactions.size(), Hash512{});
    hashes.key_ids.clear();
    std::size_t inputs = 0;
    for (const Transaction& tx : block.transactions) inputs += tx.inputs.size();
    if (keys) hashes.key_ids.resize(inputs);
    std::size_t input = 0;
    for (std::size_t i = 0; i < block.transactions.size(); ++i) {
        const Transaction& tx = block.transactions[i];
        jobs_.push_back(
            Sha3Job{preimages_.emplace_back(transaction_id_preimage(tx)), hashes.txids[i]});
        if (!keys) continue;
        for (const TxInput& in : tx.inputs) {
            jobs_.push_back(Sha3Job{preimages_.emplace_back(key_id_preimage(in.public_key)),
                                    hashes.key_ids[input++]});
        }
    }
}

void HashBatch::add(ByteSpan message, Hash512& digest) {
    jobs_.push_back(Sha3Job{message, digest});
}

void HashBatch::hash() {
    sha3_lanes(jobs_);
}

void HashBatch::hash(SignatureChecker& workers) {
    const std::size_t slices = (jobs_.size() + kJobsPerSlice - 1) / kJobsPerSlice;
    if (slices < 2) return hash();
    // Every slice takes every slices-th job, so each gets its share of the long messages.
    workers.run_each(slices, [&](std::size_t slice) {
        std::vector<Sha3Job> mine;
        for (std::size_t j = slice; j < jobs_.size(); j += slices) mine.push_back(jobs_[j]);
        sha3_lanes(mine);
    });
}

BlockHashes hash_block(const Block& block, SignatureChecker& workers) {
    BlockHashes hashes;
    HashBatch batch;
    batch.add_block(block, hashes);
    batch.hash(workers);
    return hashes;
}

BlockHashes hash_block(const Block& block) {
    SequentialSignatureChecker calling_thread;
    return hash_block(block, calling_thread);
}

}  // namespace vorn
