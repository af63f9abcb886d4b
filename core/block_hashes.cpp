#include "core/block_hashes.hpp"

#include <algorithm>

#include "core/mldsa.hpp"

namespace vorn {

BlockHashes hash_block(const Block& block, SignatureChecker& workers) {
    const std::vector<Transaction>& transactions = block.transactions;
    BlockHashes hashes;
    hashes.txids.resize(transactions.size());
    // Where each transaction's inputs start among all the block's inputs.
    std::vector<std::size_t> first_input(transactions.size() + 1, 0);
    bool keys_well_formed = true;
    for (std::size_t i = 0; i < transactions.size(); ++i) {
        first_input[i + 1] = first_input[i] + transactions[i].inputs.size();
        keys_well_formed = keys_well_formed &&
                           std::all_of(transactions[i].inputs.begin(), transactions[i].inputs.end(),
                                       [](const TxInput& input) {
                                           return input.public_key.size() == kMlDsaPublicKeyBytes;
                                       });
    }
    if (keys_well_formed) hashes.key_ids.resize(first_input.back());
    workers.run_each(transactions.size(), [&](std::size_t i) {
        const Transaction& tx = transactions[i];
        hashes.txids[i] = transaction_id(tx);
        if (!keys_well_formed) return;
        for (std::size_t j = 0; j < tx.inputs.size(); ++j) {
            hashes.key_ids[first_input[i] + j] = key_id(tx.inputs[j].public_key);
        }
    });
    return hashes;
}

BlockHashes hash_block(const Block& block) {
    SequentialSignatureChecker calling_thread;
    return hash_block(block, calling_thread);
}

}  // namespace vorn
