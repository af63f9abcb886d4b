#pragma once

#include <string>
#include <vector>

#include "core/block.hpp"

namespace vorn::bench {

// A local-network chain whose later blocks are full of signed one-input payments.
struct SignedChain {
    std::vector<Block> blocks;  // acceptance order, genesis left out
    std::size_t inputs = 0;     // signed inputs over all blocks
};

// 101 blocks to mature a coinbase, one block splitting it, then `payment_blocks` blocks
// of `payments_per_block` payments each.
SignedChain make_signed_chain(std::size_t payment_blocks, std::size_t payments_per_block);

// The chain accepted and written as a journal in a new temporary directory, which goes with
// this object. `path()` is empty when no directory could be made.
class TemporaryJournal {
public:
    explicit TemporaryJournal(const SignedChain& chain);
    ~TemporaryJournal();
    TemporaryJournal(const TemporaryJournal&) = delete;
    TemporaryJournal& operator=(const TemporaryJournal&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string directory_;
    std::string path_;
};

}  // namespace vorn::bench
