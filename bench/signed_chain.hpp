#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/block.hpp"
#include "core/encoding_limits.hpp"
#include "tests/support/chain_builder.hpp"

namespace vorn::bench {

// A local-network chain whose later blocks are full of signed one-input payments.
struct SignedChain {
    std::vector<Block> blocks;  // acceptance order, genesis left out
    std::size_t inputs = 0;     // signed inputs over all blocks
};

// The owner of the split block's coinbase and of nothing else in a signed chain: an address
// whose balance is one coin however long the chain is.
KeyId watched_owner();

// Five splitting transactions of the most outputs a transaction may have fill a block.
inline constexpr std::size_t kMaxSplittersPerBlock = 5;

// Builds a signed chain on `builder` (which starts at genesis): a coinbase for every 10,000
// payments (the most outputs one transaction may have), 100 blocks to mature them, a block
// splitting each five of them, then `payment_blocks` blocks of `payments_per_block` payments each.
// With `split_block_outputs` below 50,000 no split block has more outputs than that: the
// coinbases are cut into as many pieces each, one or more to a block, so that chains of
// different lengths can have blocks of the same sizes.
// The pieces go to `wallets` keys of their own in turn (each a fresh ML-DSA-65 key pair), and each
// payment is signed by the key that owns its piece and pays it back, so with as many wallets as
// payments no key signs twice. Each block goes to `on_block` as soon as the builder's state has
// accepted it; `on_block` may persist that state, which drops the stored bodies, so a chain of any
// length is built in bounded memory. Returns the number of signed inputs.
std::size_t build_signed_chain(
    test::ChainBuilder& builder, std::size_t payment_blocks, std::size_t payments_per_block,
    std::size_t wallets, const std::function<void(const Block&)>& on_block,
    std::size_t split_block_outputs = kMaxSplittersPerBlock * kMaxTransactionOutputs);

// The same chain held whole in memory (its bodies must fit the default chain limits).
SignedChain make_signed_chain(std::size_t payment_blocks, std::size_t payments_per_block,
                              std::size_t wallets = 1);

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
