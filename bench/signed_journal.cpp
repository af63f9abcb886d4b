// Writes a development-network journal of signed payments for the end-to-end benchmarks:
//     vorn-bench-journal PATH PAYMENT_BLOCKS PAYMENTS_PER_BLOCK [SPLIT_BLOCK_OUTPUTS]
// The chain holds 101 blocks, plus one for every 10,000 payments, before the payment blocks
// (coinbases mature, then are split); with SPLIT_BLOCK_OUTPUTS, no split block has more
// outputs than that, and there is a coinbase and a split block for every that many payments. Prints the block and input counts and the address
// of the chain's watched owner, whose balance does not grow with the chain.
#include <cstdlib>
#include <iostream>
#include <string>

#include "bench/signed_chain.hpp"
#include "core/address.hpp"
#include "storage/journal_writer.hpp"

namespace {
// Bodies waiting for the journal stay well under the chain's limit for bodies held in
// memory; a long chain is written in many appends instead of one.
constexpr std::uint64_t kPendingBodyBytes = 32 << 20;
}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::cerr << "Usage: vorn-bench-journal PATH PAYMENT_BLOCKS PAYMENTS_PER_BLOCK "
                     "[SPLIT_BLOCK_OUTPUTS]\n";
        return 2;
    }
    const std::size_t split_block_outputs =
        argc == 5 ? std::stoul(argv[4])
                  : vorn::bench::kMaxSplittersPerBlock * vorn::kMaxTransactionOutputs;
    const std::string path = argv[1];
    vorn::test::ChainBuilder builder;
    vorn::ChainState& state = builder.state();
    std::size_t blocks = 0;
    const std::size_t inputs = vorn::bench::build_signed_chain(
        builder, std::stoul(argv[2]), std::stoul(argv[3]), 1, [&](const vorn::Block&) {
            ++blocks;
            if (state.used_body_bytes > kPendingBodyBytes) vorn::persist_journal(state, path);
        },
        split_block_outputs);
    vorn::persist_journal(state, path);
    std::cout << "blocks=" << blocks << " inputs=" << inputs
              << " watched=" << vorn::encode_address(vorn::bench::watched_owner(), vorn::kLocalNet)
              << "\n";
    return 0;
}
