/*
 * Holds the vectorised Keccak code and the nonce search built for it to the results of simpler
 * references. Hash paths are compared with fixed digests and with sha3_512, the BMI permutation
 * with the plain rounds, and each search engine with a loop over check_proof_of_work. Paths and
 * engines that the machine cannot run are skipped. Random inputs come from fixed seeds, so a
 * failing round can be repeated.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "core/digest.hpp"
#include "core/hex.hpp"
#include "core/keccak.hpp"
#include "core/keccak_paths.hpp"
#include "core/keccak_rounds.hpp"
#include "core/little_endian.hpp"
#include "core/network.hpp"
#include "core/pow_search.hpp"

namespace vorn {
namespace {

// Listed whether or not the CPU supports them; each loop must ask for availability before running
// one.
constexpr KeccakPath kPaths[] = {KeccakPath::scalar, KeccakPath::avx2, KeccakPath::avx512};
constexpr PowEngine kEngines[] = {PowEngine::keccak_scalar, PowEngine::keccak_avx2,
                                  PowEngine::keccak_avx512};

Bytes random_bytes(std::mt19937_64& random, std::size_t size) {
    Bytes bytes(size);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// SHA3-512 of messages that share `prefix` (whole rate blocks) and end in their own tails
// (each shorter than a block), finished together on `path`.
std::vector<Hash512> digests_on_path(KeccakPath path, const Bytes& prefix,
                                     const std::vector<Bytes>& tails) {
    // The prefix is absorbed once into a zero state, and every tail is then finished from that
    // same state.
    KeccakState state = {};
    for (std::size_t offset = 0; offset < prefix.size(); offset += kSha3_512RateBytes) {
        sha3_512_absorb_block(state, std::span<const std::uint8_t, kSha3_512RateBytes>(
                                         prefix.data() + offset, kSha3_512RateBytes));
    }
    std::vector<Sha3_512Block> blocks(tails.size());
    for (std::size_t i = 0; i < tails.size(); ++i) {
        std::uint8_t padded[kSha3_512RateBytes] = {};
        std::copy(tails[i].begin(), tails[i].end(), padded);
        // SHA-3 padding puts 0x06 right after the message and 0x80 in the last byte of the block.
        // XOR lets both land in one byte: a 71-byte tail in the 72-byte block ends in 0x86. A tail
        // as long as the block would leave no room for the padding.
        padded[tails[i].size()] ^= 0x06;
        padded[kSha3_512RateBytes - 1] ^= 0x80;
        for (std::size_t lane = 0; lane < kSha3_512RateLanes; ++lane) {
            // Keccak lanes are little-endian, so the eight bytes are loaded that way whatever the
            // host's byte order.
            blocks[i][lane] = load_le64(padded + 8 * lane);
        }
    }
    std::vector<Hash512> digests(tails.size());
    sha3_512_finish(path, state, blocks.data(), tails.size(), digests.data());
    return digests;
}

TEST(KeccakPaths, KnownSha3_512Answers) {
    const std::string abc =
        "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e"
        "10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0";
    const std::string empty =
        "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a6"
        "15b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26";
    for (KeccakPath path : kPaths) {
        if (!keccak_path_available(path)) continue;
        // With an empty prefix the state is still all zero, so these are plain one-block hashes.
        // The second tail is empty and its block holds nothing but padding.
        std::vector<Hash512> digests = digests_on_path(path, {}, {Bytes{'a', 'b', 'c'}, Bytes{}});
        EXPECT_EQ(to_hex(digests[0]), abc) << int(path);
        EXPECT_EQ(to_hex(digests[1]), empty) << int(path);
    }
}

TEST(KeccakPaths, AgreeWithOpenSslOnRandomMessages) {
    std::mt19937_64 random(20261215);
    for (KeccakPath path : kPaths) {
        if (!keccak_path_available(path)) continue;
        for (int round = 0; round < 200; ++round) {
            // Zero to four whole blocks, so the shared state is sometimes untouched and sometimes
            // permuted several times.
            Bytes prefix = random_bytes(random, kSha3_512RateBytes * (random() % 5));
            std::vector<Bytes> tails;
            // From one message up to the full width of the path, which covers partly filled
            // batches too.
            std::size_t count = 1 + random() % keccak_path_width(path);
            for (std::size_t i = 0; i < count; ++i) {
                // At most one byte less than the rate, as digests_on_path requires for its
                // padding.
                tails.push_back(random_bytes(random, random() % kSha3_512RateBytes));
            }
            std::vector<Hash512> digests = digests_on_path(path, prefix, tails);
            for (std::size_t i = 0; i < count; ++i) {
                // The reference hashes prefix and tail as one message, which also checks that
                // splitting off the prefix changes nothing.
                Bytes message = prefix;
                message.insert(message.end(), tails[i].begin(), tails[i].end());
                ASSERT_EQ(digests[i], sha3_512(message)) << int(path) << " round " << round;
            }
        }
    }
}

// The one-state permutation compiled with BMI, which keccak_f1600 uses where it runs,
// against this file's copy of the same rounds compiled without.
TEST(KeccakPaths, TheBmiPermutationEqualsThePlainOne) {
    // Both conditions matter: the build must contain the function and the CPU must have the
    // instructions, or calling it would fault.
    if (!keccak_paths::scalar_bmi_compiled() || !__builtin_cpu_supports("bmi") ||
        !__builtin_cpu_supports("bmi2")) {
        GTEST_SKIP() << "no BMI here";
    }
    std::mt19937_64 random(20261216);
    for (int round = 0; round < 100; ++round) {
        // 25 lanes of 64 bits are the whole 1600-bit Keccak state. Both permutations start from
        // the same random lanes and must agree on all of them, not only on those that end up in a
        // digest.
        std::uint64_t plain[25];
        for (std::uint64_t& lane : plain) lane = random();
        std::uint64_t bmi[25];
        std::copy(plain, plain + 25, bmi);
        keccak_rounds<ScalarLanes>(plain);
        keccak_paths::keccak_f1600_bmi(bmi);
        ASSERT_TRUE(std::equal(plain, plain + 25, bmi)) << "round " << round;
    }
}

TEST(KeccakPaths, TheFastestIsAvailableAndScalarAlwaysIs) {
    EXPECT_TRUE(keccak_path_available(KeccakPath::scalar));
    EXPECT_TRUE(keccak_path_available(fastest_keccak_path()));
    EXPECT_TRUE(pow_engine_available(fastest_pow_engine()));
}

// The lowest nonce of the batch that the reference test accepts.
std::optional<std::uint64_t> reference_search(Header header, std::uint64_t first,
                                              std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // The header is a by-value copy, so trying nonces leaves the caller's header as it was.
        header.nonce = first + i;
        if (check_proof_of_work(header)) return header.nonce;
    }
    return std::nullopt;
}

Header random_header(std::mt19937_64& random) {
    Header header;
    header.version = static_cast<std::uint32_t>(random() % 3);
    // Three draws in five give the local network, the others mainnet or an arbitrary id, so the
    // engines must also agree with the reference about which networks they accept.
    const NetworkId networks[] = {kLocalNet, kLocalNet, kLocalNet, kMainnet, 0x12345678};
    header.network = networks[random() % 5];
    header.height = random();
    // 192 random bytes, cut into three fields of 64; the switch below then overwrites part or all
    // of the target.
    Bytes fields = random_bytes(random, 64 * 3);
    std::copy(fields.begin(), fields.begin() + 64, header.prev.begin());
    std::copy(fields.begin() + 64, fields.begin() + 128, header.merkle_root.begin());
    std::copy(fields.begin() + 128, fields.end(), header.target.begin());
    // Mostly targets that a fair share of hashes meets, some above the limit, some zero.
    switch (random() % 6) {
        case 0:
            header.target.fill(0);
            break;
        case 1:
            header.target[0] = 0xFF;
            break;
        default:
            // Four cases in six come here. The first byte is the most significant, so a value t
            // lets roughly t in 256 hashes through: 0x40 gives about a quarter.
            header.target[0] = static_cast<std::uint8_t>(random() % 0x80);
    }
    header.timestamp = random();
    return header;
}

TEST(PowSearcher, EveryEngineAgreesWithCheckProofOfWork) {
    std::mt19937_64 random(7);
    for (PowEngine engine : kEngines) {
        if (!pow_engine_available(engine)) continue;
        std::size_t hits = 0;
        for (int round = 0; round < 400; ++round) {
            Header header = random_header(random);
            PowSearcher searcher(header, engine);
            // Near the top of the nonce space too, where the nonce's high bytes are set.
            std::uint64_t first =
                round % 4 == 0 ? std::numeric_limits<std::uint64_t>::max() - 8 : random();
            // A batch holds at least one nonce and no more than the searcher's width.
            std::size_t count = 1 + random() % searcher.width();
            std::optional<std::uint64_t> expected = reference_search(header, first, count);
            // Compares the nonce itself as well as success: with several hits in a batch, the
            // engine has to return the lowest.
            ASSERT_EQ(searcher.search(first, count), expected)
                << pow_engine_name(engine) << " round " << round;
            hits += expected.has_value();
        }
        // The sample exercised both answers.
        EXPECT_GT(hits, 20u) << pow_engine_name(engine);
        EXPECT_LT(hits, 350u) << pow_engine_name(engine);
    }
}

}  // namespace
}  // namespace vorn
