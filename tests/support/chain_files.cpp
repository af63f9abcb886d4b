/*
 * Moves whole files between disk and memory and compares two chain states for tests that load the
 * same chain twice. The comparison goes from cheap to detailed, tip, then coins, then each
 * accepted block, then the chain by height, and stops at the first difference with a message that
 * names it.
 */
#include "tests/support/chain_files.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/hex.hpp"

namespace vorn::test {

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, ByteSpan bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

UtxoMap every_coin(const ChainState& state) {
    UtxoMap coins;
    // The end hint only speeds up insertion when coins arrive in key order; it does not decide
    // where a coin lands.
    state.active.visit([&coins](const Outpoint& outpoint, const Coin& coin) {
        coins.emplace_hint(coins.end(), outpoint, coin);
    });
    return coins;
}

::testing::AssertionResult same_chain(const ChainState& a, const ChainState& b) {
    if (a.tip != b.tip) return ::testing::AssertionFailure() << "tips differ";
    // The reported size is compared too, so a count that disagrees with the coins visited is
    // noticed even when the coins match.
    if (every_coin(a) != every_coin(b) || a.active.size() != b.active.size()) {
        return ::testing::AssertionFailure() << "active sets differ";
    }
    if (a.accepted != b.accepted) return ::testing::AssertionFailure() << "accepted differ";
    // Entries and deltas are compared as the chain has them, wherever each state holds them.
    for (const Hash512& id : a.accepted) {
        // The accepted sets are equal by now, so walking those of a covers b as well.
        const BlockIndexEntry& entry = a.entry(id);
        const BlockIndexEntry* other = b.index.find(id);
        if (!other) return ::testing::AssertionFailure() << "missing " << to_hex(id);
        const BlockIndexEntry& e = *other;
        if (entry.header != e.header || block_delta(a, id) != block_delta(b, id) ||
            entry.work_sum != e.work_sum || entry.body_offset != e.body_offset ||
            entry.body_size != e.body_size || entry.body_checksum != e.body_checksum)
            return ::testing::AssertionFailure() << "entry differs: " << to_hex(id);
    }
    if (active_ids(a) != active_ids(b)) return ::testing::AssertionFailure() << "active chains";
    return ::testing::AssertionSuccess();
}

std::vector<Hash512> active_ids(const ChainState& state) {
    std::vector<Hash512> ids;
    // The tip's own height is included: a tip at height 2 gives three ids, for heights 0, 1 and 2.
    for (std::uint64_t height = 0; height <= state.tip_entry().header.height; ++height) {
        ids.push_back(active_block_at(state, height).value());
    }
    return ids;
}

}  // namespace vorn::test
