#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/hash_lanes.hpp"

namespace vorn {
namespace {

constexpr KeccakPath kPaths[] = {KeccakPath::scalar, KeccakPath::avx2, KeccakPath::avx512};

Bytes random_bytes(std::mt19937_64& random, std::size_t size) {
    Bytes bytes(size);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

template <std::size_t N>
Bytes as_vector(const std::array<std::uint8_t, N>& digest) {
    return Bytes(digest.begin(), digest.end());
}

// A batch of messages, each hashed with SHA3-256 or SHA3-512 as its entry says.
struct Batch {
    std::vector<Bytes> messages;
    std::vector<bool> wide;
};

// Hashes the batch in one call on `path` and compares every digest with OpenSSL's.
void expect_openssl_digests(const Batch& batch, KeccakPath path) {
    std::vector<Bytes> digests(batch.messages.size());
    std::vector<Sha3Job> jobs;
    for (std::size_t i = 0; i < batch.messages.size(); ++i) {
        digests[i].assign(batch.wide[i] ? 64 : 32, 0xAA);
        jobs.push_back(Sha3Job{batch.messages[i], digests[i]});
    }
    sha3_lanes(jobs, path);
    for (std::size_t i = 0; i < batch.messages.size(); ++i) {
        const ByteSpan message = batch.messages[i];
        const Bytes expected =
            batch.wide[i] ? as_vector(sha3_512(message)) : as_vector(sha3_256(message));
        ASSERT_EQ(digests[i], expected)
            << "path " << int(path) << ", message " << i << " of " << message.size() << " bytes, "
            << (batch.wide[i] ? "SHA3-512" : "SHA3-256");
    }
}

// Every length from 0 to past the 20th SHA3-256 block (so every remainder of both rates,
// 71/72/73 and 135/136/137 among them), in both digest sizes, shuffled into one batch; plus
// batches narrower than any vector, and long messages among short ones, which leave lanes
// idle and one lane running alone at the end.
std::vector<Batch> batches() {
    std::mt19937_64 random(20261216);
    std::vector<Batch> out;
    Batch every_length;
    for (std::size_t length = 0; length <= 2900; ++length) {
        for (bool wide : {false, true}) {
            every_length.messages.push_back(random_bytes(random, length));
            every_length.wide.push_back(wide);
        }
    }
    std::vector<std::size_t> order(every_length.messages.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    Batch shuffled;
    for (std::size_t i : order) {
        shuffled.messages.push_back(every_length.messages[i]);
        shuffled.wide.push_back(every_length.wide[i]);
    }
    out.push_back(shuffled);
    out.push_back(Batch{{Bytes{}}, {true}});
    out.push_back(
        Batch{{random_bytes(random, 136), Bytes{}, random_bytes(random, 73)}, {false, true, true}});
    Batch long_among_short{{random_bytes(random, 50'000), random_bytes(random, 40'000)},
                           {true, false}};
    for (int i = 0; i < 13; ++i) {
        long_among_short.messages.push_back(random_bytes(random, random() % 300));
        long_among_short.wide.push_back(i % 2 == 0);
    }
    out.push_back(long_among_short);
    return out;
}

TEST(HashLanes, EveryPathAgreesWithOpenSslOnMixedLengthsAndSizes) {
    const std::vector<Batch> cases = batches();
    for (KeccakPath path : kPaths) {
        if (!keccak_path_available(path)) continue;
        for (const Batch& batch : cases) expect_openssl_digests(batch, path);
    }
}

TEST(HashLanes, TypedHelpersPairMessagesWithDigestsInOrder) {
    const std::vector<Bytes> messages = {Bytes(3000, 1), Bytes{}, Bytes(72, 2), Bytes(200, 3),
                                         Bytes(5, 4)};
    const std::vector<ByteSpan> spans(messages.begin(), messages.end());
    std::vector<Hash512> wide(messages.size());
    std::vector<std::array<std::uint8_t, 32>> narrow(messages.size());
    sha3_512_lanes(spans, wide);
    sha3_256_lanes(spans, narrow);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(wide[i], sha3_512(messages[i])) << i;
        EXPECT_EQ(narrow[i], sha3_256(messages[i])) << i;
    }
    std::vector<Hash512> too_few(2);
    EXPECT_THROW(sha3_512_lanes(spans, too_few), Invalid);
    Bytes odd_digest(48);
    const Sha3Job odd{messages[0], odd_digest};
    EXPECT_THROW(sha3_lanes(std::span(&odd, 1)), Invalid);
}

}  // namespace
}  // namespace vorn
