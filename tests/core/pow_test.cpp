/*
 * Checks the arithmetic of difficulty: the work a target stands for, how a target is adjusted,
 * which target a child block must carry, and the search for a nonce that meets it. Targets are
 * 64-byte big-endian numbers, and a larger one is easier to meet. The next_target tests feed it
 * headers through a lookup over a small in-memory chain.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "core/genesis.hpp"
#include "core/hex.hpp"
#include "core/pow.hpp"
#include "tests/support/failure.hpp"

namespace vorn {
namespace {

using test::failure_of;

Hash512 filled(std::uint8_t first, std::uint8_t rest) {
    Hash512 target;
    target.fill(rest);
    target[0] = first;
    return target;
}

// Writes the value into the last eight bytes, most significant first: 1000 is 0x03E8, so byte 62
// becomes 0x03 and byte 63 becomes 0xE8.
Hash512 from_number(std::uint64_t value) {
    Hash512 target{};
    for (int i = 0; i < 8; ++i) target[63 - i] = std::uint8_t(value >> (8 * i));
    return target;
}

TEST(BlockWork, ReferenceTargets) {
    // Work is the expected number of hashes, as big-endian bytes without leading zeros. A target
    // of all ones admits every hash and counts as 1; the mainnet limit gives 0x100000, or
    // 1,048,576.
    EXPECT_EQ(block_work(filled(0xff, 0xff)), (Bytes{0x01}));
    EXPECT_EQ(block_work(pow_limit(kLocalNet)), (Bytes{0x02}));
    EXPECT_EQ(block_work(pow_limit(kMainnet)), (Bytes{0x10, 0x00, 0x00}));
    EXPECT_EQ(failure_of([] { block_work(Hash512{}); }), "zero target");
}

TEST(Retarget, SpanIsClampedToAQuarterAndFourTimes) {
    Hash512 previous = from_number(1'000'003);
    // 100 seconds counts as 302,400: a quarter of the target, rounded down.
    EXPECT_EQ(retarget(previous, 1000, 1100, kMainnet), from_number(250'000));
    // 10,000,000 seconds counts as 4,838,400: four times.
    EXPECT_EQ(retarget(previous, 0, 10'000'000, kMainnet), from_number(4'000'012));
    // 1,209,600 seconds is the intended span, and it leaves the target unchanged.
    EXPECT_EQ(retarget(previous, 5, 5 + 1'209'600, kMainnet), previous);
    // Four times a target near the limit is capped at the limit.
    EXPECT_EQ(retarget(pow_limit(kMainnet), 0, 10'000'000, kMainnet), pow_limit(kMainnet));
    // A first byte of 0x40 makes this 2^510. Four times that is 2^512, which no longer fits in 64
    // bytes, so the product must be capped and not wrap round to zero.
    EXPECT_EQ(retarget(filled(0x40, 0), 0, 10'000'000, kLocalNet), pow_limit(kLocalNet));
}

TEST(Retarget, NeverReturnsZero) {
    // The span clamps to a quarter, and 3 / 4 rounds down to 0. The result is raised to 1, because
    // a zero target is itself refused as a previous target.
    EXPECT_EQ(retarget(from_number(3), 0, 100, kMainnet), from_number(1));
}

TEST(Retarget, Refusals) {
    Hash512 valid = from_number(1000);
    EXPECT_EQ(failure_of([&] { retarget(Hash512{}, 0, 1, kMainnet); }), "invalid previous target");
    // Not zero, but above the mainnet limit: a previous target has to lie between 1 and the limit
    // of its network.
    EXPECT_EQ(failure_of([&] { retarget(filled(0x00, 0xff), 0, 1, kMainnet); }),
              "invalid previous target");
    EXPECT_EQ(failure_of([&] { retarget(valid, 0, 1, network_id("VRX1")); }), "unknown network");
    EXPECT_EQ(failure_of([&] { retarget(valid, 2, 1, kMainnet); }), "negative retarget duration");
}

// A chain of headers on one branch, standing in for the block index.
struct HeaderChain {
    NetworkId network;
    std::map<Hash512, Header> by_id;
    // Starts with genesis at index 0 and grows by one height at a time, so an id's position is its
    // height.
    std::vector<Hash512> ids;

    explicit HeaderChain(NetworkId n) : network(n) {
        Header genesis = genesis_block(n).header;
        ids.push_back(block_id(genesis));
        by_id[ids.back()] = genesis;
    }
    // Children every `spacing` seconds, all carrying `target`.
    void extend_to(std::uint64_t height, std::uint64_t spacing, const Hash512& target) {
        while (by_id[ids.back()].height < height) {
            // Each child is a copy of its parent with four fields replaced. The nonce is carried
            // over without a search, so these headers need not meet their target.
            Header child = by_id[ids.back()];
            child.prev = ids.back();
            child.height += 1;
            child.timestamp += spacing;
            child.target = target;
            ids.push_back(block_id(child));
            by_id[ids.back()] = child;
        }
    }
    Hash512 next(std::uint64_t parent_height) const {
        // The explicit return type makes the lambda hand out a reference into by_id; without it,
        // the lambda would return a copy.
        HeaderLookup lookup = [this](const Hash512& id) -> const Header& { return by_id.at(id); };
        return next_target(network, lookup, ids.at(parent_height));
    }
};

TEST(NextTarget, HeightOneTargets) {
    // Mainnet gives the first block after genesis a fixed target harder than its limit, while the
    // local network starts at its limit.
    EXPECT_EQ(to_hex(HeaderChain(kMainnet).next(0)),
              "0000000148aafe12826323f74d7530852be32f6451d74282a550540100748422"
              "f5eeaef2a8d5f063f78d35783e71af206f734d4e7001331692e1ad82d828049c");
    EXPECT_EQ(HeaderChain(kLocalNet).next(0), pow_limit(kLocalNet));
}

TEST(NextTarget, RetargetsWhenThePeriodCloses) {
    Hash512 target = filled(0x00, 0x10);
    HeaderChain chain(kLocalNet);
    // 2015 blocks 150 seconds apart: the period from height 0 to 2015 took a quarter of
    // the intended time.
    chain.extend_to(2015, 150, target);
    // The child of block 2014 has height 2015 and still belongs to the period, so it keeps the
    // target. The child of block 2015 opens the next period.
    EXPECT_EQ(chain.next(2014), target);
    // The span runs from the first to the last block of the period: 2015 gaps of 150 seconds are
    // 302,250 seconds, just under the lower clamp of 302,400.
    std::uint64_t first = chain.by_id[chain.ids[0]].timestamp;
    std::uint64_t last = chain.by_id[chain.ids[2015]].timestamp;
    EXPECT_EQ(chain.next(2015), retarget(target, first, last, kLocalNet));
    // Guards the check above, which would also hold if retarget gave back its input.
    EXPECT_NE(chain.next(2015), target);
}

TEST(NextTarget, MissingParentIsOutOfRange) {
    HeaderChain chain(kLocalNet);
    HeaderLookup lookup = [&](const Hash512& id) -> const Header& { return chain.by_id.at(id); };
    // map::at throws for an unknown id, and next_target must let that exception reach its caller.
    EXPECT_THROW(next_target(kLocalNet, lookup, Hash512{}), std::out_of_range);
}

TEST(SearchNonce, BudgetAndResult) {
    Header solved = genesis_block(kLocalNet).header;
    std::uint64_t nonce = solved.nonce;
    // The current nonce is tried first, so a header already solved takes one attempt and keeps its
    // nonce.
    EXPECT_EQ(search_nonce(solved, 1), 1u);
    EXPECT_EQ(solved.nonce, nonce);

    Header fresh = solved;
    fresh.nonce = 0;
    std::uint64_t attempts = search_nonce(fresh, 1000);
    EXPECT_EQ(fresh.nonce, nonce);
    // Nonces from 0 up to and including the solution are tried, hence one attempt more than the
    // nonce. It also shows that the genesis nonce is the lowest that works.
    EXPECT_EQ(attempts, nonce + 1);

    Header impossible = solved;
    impossible.target = from_number(1);
    EXPECT_EQ(failure_of([&] { search_nonce(impossible, 0); }), "mining attempt budget exhausted");
    EXPECT_EQ(failure_of([&] { search_nonce(impossible, 5); }), "mining attempt budget exhausted");
    // The budget of 0 tried nothing and the budget of 5 moved the nonce on by five. The header
    // keeps its progress even when the search throws.
    EXPECT_EQ(impossible.nonce, solved.nonce + 5);
    // Fewer than five nonces remain, so the search runs out of nonces before its budget and must
    // say so, not wrap to 0.
    impossible.nonce = UINT64_MAX - 1;
    EXPECT_EQ(failure_of([&] { search_nonce(impossible, 5); }), "nonce exhausted");
}

}  // namespace
}  // namespace vorn
