// vorn-devbranch: a branch of blocks forked from genesis, for tests that play a hostile
// peer. Each block is valid on its own branch (target, timestamps, proof of work) and pays
// its whole subsidy to OUTPUTS distinct outputs, so every block brings OUTPUTS coins.
//
//   vorn-devbranch COUNT OUTPUTS FILE
//
// FILE (new) holds the blocks in order, each as its length (u32) and its encoding: the
// records of a blocks reply.

#include <iostream>

#include "core/byte_writer.hpp"
#include "core/chain_state.hpp"
#include "core/decimal_text.hpp"
#include "core/errors.hpp"
#include "core/money.hpp"
#include "core/network_profile.hpp"
#include "core/pow.hpp"
#include "program/console_entry.hpp"
#include "storage/private_file.hpp"

namespace vorn {
namespace {

constexpr std::uint64_t kSecondsBetweenBlocks = 60;
constexpr std::uint64_t kMaxBranchBlocks = 10'000;
constexpr std::uint64_t kMaxCoinbaseOutputs = 50'000;

std::uint64_t number(const std::string& text, std::uint64_t most, const char* message) {
    std::optional<std::uint64_t> value = parse_decimal_u64(text);
    require(value && *value >= 1 && *value <= most, message);
    return *value;
}

// The next block on the branch's tip, its subsidy split over `outputs` owners.
Block next_block(const ChainState& branch, std::uint64_t outputs) {
    const std::uint64_t timestamp = branch.tip_entry().header.timestamp + kSecondsBetweenBlocks;
    Block block = build_candidate(branch, KeyId{}, timestamp, {});
    Transaction& coinbase = block.transactions.front();
    const std::uint64_t share = block_subsidy(block.header.height) / outputs;
    require(share > 0, "subsidy too small for that many outputs");
    coinbase.outputs.clear();
    for (std::uint64_t i = 0; i < outputs; ++i) {
        KeyId owner{};
        for (std::size_t byte = 0; byte < 8; ++byte) owner[byte] = std::uint8_t(i >> (8 * byte));
        coinbase.outputs.push_back(TxOutput{share, owner});
    }
    block.header.merkle_root = merkle_root(block.transactions);
    search_nonce(block.header, std::uint64_t(1) << 40);
    return block;
}

int run(const std::vector<std::string>& arguments) {
    if (arguments.size() != 3) return kExitUsage;
    const std::uint64_t count = number(arguments[0], kMaxBranchBlocks, "count must be 1..10000");
    const std::uint64_t outputs =
        number(arguments[1], kMaxCoinbaseOutputs, "outputs must be 1..50000");
    ChainLimits unbounded{~0ULL, ~0ULL, ~0ULL, ~0ULL};
    ChainState branch(kProfile.network, unbounded);
    ByteWriter writer(~0ULL);
    for (std::uint64_t i = 0; i < count; ++i) {
        Block block = next_block(branch, outputs);
        writer.put_blob(encode_block(block));
        accept_block(branch, block);
    }
    write_new_private_file(arguments[2], std::move(writer).take());
    return kExitSuccess;
}

}  // namespace
}  // namespace vorn

int main(int argc, char** argv) {
    return vorn::run_console_program(argc, argv,
                                     {"Usage: vorn-devbranch COUNT OUTPUTS FILE\n", vorn::run});
}
