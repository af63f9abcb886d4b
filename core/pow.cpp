/*
 * Does the proof-of-work arithmetic: nonce search, the work a target stands for, and the target of
 * the next header. Targets come in as big-endian bytes, are turned into big numbers for
 * multiplying and dividing, and go back to bytes. next_target picks the rule for a height and, at
 * an interval's end, hands retarget the tip's target with the interval's first and last
 * timestamps.
 */
#include "core/pow.hpp"

#include <algorithm>
#include <limits>

#include "core/bignum.hpp"
#include "core/errors.hpp"
#include "core/openssl_types.hpp"

namespace vorn {

const Hash512 kMainnetHeightOneTarget = {
    0x00, 0x00, 0x00, 0x01, 0x48, 0xAA, 0xFE, 0x12, 0x82, 0x63, 0x23, 0xF7, 0x4D, 0x75, 0x30, 0x85,
    0x2B, 0xE3, 0x2F, 0x64, 0x51, 0xD7, 0x42, 0x82, 0xA5, 0x50, 0x54, 0x01, 0x00, 0x74, 0x84, 0x22,
    0xF5, 0xEE, 0xAE, 0xF2, 0xA8, 0xD5, 0xF0, 0x63, 0xF7, 0x8D, 0x35, 0x78, 0x3E, 0x71, 0xAF, 0x20,
    0x6F, 0x73, 0x4D, 0x4E, 0x70, 0x01, 0x33, 0x16, 0x92, 0xE1, 0xAD, 0x82, 0xD8, 0x28, 0x04, 0x9C};

std::uint64_t search_nonce(Header& header, std::uint64_t budget) {
    for (std::uint64_t attempt = 1; attempt <= budget; ++attempt) {
        if (check_proof_of_work(header)) return attempt;
        // Checked before the increment, so the nonce cannot wrap to zero and repeat work.
        require(header.nonce != std::numeric_limits<std::uint64_t>::max(), "nonce exhausted");
        ++header.nonce;
    }
    // The nonce now stands one past the last one tried, so another call continues from there.
    throw Invalid("mining attempt budget exhausted");
}

namespace {
bool is_zero(ByteSpan bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}
}  // namespace

Bytes block_work(ByteSpan target) {
    require(!is_zero(target), "zero target");
    BigNum numerator = BigNum::zero();
    BigNum divisor = BigNum::from_bytes(target);
    // For a target of 2^511 - 1 the divisor becomes 2^511 and the work is 2.
    require(BN_set_bit(numerator.get(), 512) == 1 && BN_add_word(divisor.get(), 1) == 1,
            "work operands");
    BnCtxPtr context(BN_CTX_new());
    BigNum work = BigNum::zero();
    require(context != nullptr &&
                BN_div(work.get(), nullptr, numerator.get(), divisor.get(), context.get()) == 1,
            "work divide");
    return work.to_bytes(0);
}

Bytes add_work(ByteSpan sum, ByteSpan work) {
    BigNum total = BigNum::from_bytes(sum);
    BigNum addend = BigNum::from_bytes(work);
    require(BN_add(total.get(), total.get(), addend.get()) == 1, "work sum");
    return total.to_bytes(0);
}

Hash512 retarget(ByteSpan previous_target, std::uint64_t first_timestamp,
                 std::uint64_t last_timestamp, NetworkId network) {
    // A zero target is reported as invalid even on an unknown network: the short circuit below
    // keeps pow_limit from throwing first.
    bool previous_is_zero = is_zero(previous_target);
    if (!previous_is_zero) require(is_known_network(network), "unknown network");
    require(!previous_is_zero && !numerically_greater(previous_target, pow_limit(network)),
            "invalid previous target");
    // The subtraction below is unsigned, so reversed timestamps would give a huge span.
    require(last_timestamp >= first_timestamp, "negative retarget duration");
    std::uint64_t span = std::clamp(last_timestamp - first_timestamp, kShortestSpan, kLongestSpan);

    BigNum target = BigNum::from_bytes(previous_target);
    // Multiplying before dividing keeps the precision that an early division would round away.
    require(BN_mul_word(target.get(), span) == 1, "target multiply");
    require(BN_div_word(target.get(), kTargetTimespan) != static_cast<BN_ULONG>(-1),
            "target divide");

    require(is_known_network(network), "unknown network");
    const Hash512& limit = pow_limit(network);
    // Capping comes before the 64-byte encoding because the scaled value may need more than 64
    // bytes.
    if (numerically_greater(target.to_bytes(0), limit)) return limit;
    // A target of 3 at the shortest span scales to 0.75, rounds down to 0 and becomes 1.
    if (BN_is_zero(target.get())) require(BN_one(target.get()) == 1, "BN allocation");

    Bytes bytes = target.to_bytes(64);
    require(bytes.size() == 64, "target overflow");
    Hash512 result;
    std::copy(bytes.begin(), bytes.end(), result.begin());
    return result;
}

Hash512 next_target(NetworkId network, const HeaderLookup& lookup, const Hash512& parent) {
    const Header& tip = lookup(parent);
    require(tip.height != std::numeric_limits<std::uint64_t>::max(), "height overflow");
    if (tip.height == 0 && network == kMainnet) return kMainnetHeightOneTarget;
    // A tip at height 2015 has a child at 2016, which retargets; other children inherit the tip's
    // target.
    if ((tip.height + 1) % kRetargetInterval != 0) return tip.target;

    const Header* first = &tip;
    // These 2015 steps lead from height 2015 back to height 0. The tip's reference must stay valid
    // through all these lookups, since it is read again afterwards.
    for (std::uint64_t step = 0; step < kRetargetInterval - 1; ++step) {
        first = &lookup(first->prev);
    }
    return retarget(tip.target, first->timestamp, tip.timestamp, network);
}

}  // namespace vorn
