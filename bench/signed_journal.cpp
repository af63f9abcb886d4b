// Writes a development-network journal of signed payments for the end-to-end benchmarks:
//     vorn-bench-journal PATH PAYMENT_BLOCKS PAYMENTS_PER_BLOCK
// The chain holds 102 blocks before the payment blocks (a coinbase matures, then is split).
#include <cstdlib>
#include <iostream>
#include <string>

#include "bench/signed_chain.hpp"
#include "core/chain_state.hpp"
#include "storage/journal_writer.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "Usage: vorn-bench-journal PATH PAYMENT_BLOCKS PAYMENTS_PER_BLOCK\n";
        return 2;
    }
    const vorn::bench::SignedChain chain =
        vorn::bench::make_signed_chain(std::stoul(argv[2]), std::stoul(argv[3]));
    vorn::ChainState state(vorn::kLocalNet, vorn::ChainLimits{});
    for (const vorn::Block& block : chain.blocks) vorn::accept_block(state, block);
    vorn::persist_journal(state, argv[1]);
    std::cout << "blocks=" << chain.blocks.size() << " inputs=" << chain.inputs << "\n";
    return 0;
}
