#pragma once

// What several harnesses share: a private scratch directory removed when the process ends,
// and a node on the development network whose chain has mature outputs of a fixed key, so
// requests and replies meet real state. The seed generator builds the same node, so the
// ids and payments in its seeds are the ones this node knows.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/bytes.hpp"
#include "core/chain_state.hpp"
#include "node/block_production.hpp"
#include "node/miner.hpp"
#include "node/node.hpp"
#include "wallet/wallet_key.hpp"

namespace vorn::fuzz {

// Wall-clock seconds the harnesses pretend it is: fixed, so that a replayed input takes the
// same path as when it was found.
inline constexpr std::uint64_t kFuzzWallSeconds = 1'800'000'000;
// Enough blocks on the fuzz node for its first coinbase outputs to be spendable.
inline constexpr std::uint32_t kFuzzChainBlocks = 110;

class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vorn-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// One per process; harnesses that write files put them here.
inline ScratchDirectory& scratch() {
    static ScratchDirectory directory;
    return directory;
}

inline void write_file(const std::string& path, ByteSpan bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) std::abort();
}

// The development key the fuzz node pays its coinbases to; its seed is no secret.
inline const WalletKey& fuzz_key() {
    static const WalletKey key = [] {
        Bytes seed(kWalletSeedBytes, 0x11);
        return wallet_key_from_seed(seed);
    }();
    return key;
}

// A node started on a fresh chain in `directory`, then given kFuzzChainBlocks blocks mined
// at the fixed clock. Deterministic: the same blocks every time.
inline Node make_fuzz_node(const ScratchDirectory& directory) {
    Node node = start_node(directory.file("chain"), 0);
    const KeyId payout = wallet_key_id(fuzz_key());
    for (std::uint32_t mined = 0; mined < kFuzzChainBlocks;) {
        const std::uint32_t count = std::min<std::uint32_t>(100, kFuzzChainBlocks - mined);
        mine_blocks_now(node, payout, count, kFuzzWallSeconds, 0);
        mined += count;
    }
    return node;
}

inline Node& fuzz_node() {
    static Node node = make_fuzz_node(scratch());
    return node;
}

// What a node's mempool must always be: the transactions of a valid block on its tip.
// Aborts otherwise.
inline void check_mempool_forms_block(const Node& node) {
    try {
        build_candidate(node.chain, KeyId{}, node.chain.tip_entry().header.timestamp + 600,
                        node.mempool.transactions());
    } catch (const std::exception&) {
        std::abort();
    }
}

// Empties the node's mempool and its file, as mining every transaction would.
inline void empty_mempool(Node& node) {
    if (node.mempool.empty()) return;
    save_mempool(node, {});
    node.mempool.take();
}

}  // namespace vorn::fuzz
