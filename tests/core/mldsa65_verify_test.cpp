#include "core/mldsa65_verify.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/mldsa.hpp"
#include "tests/support/mldsa_cases.hpp"
#include "tests/support/mldsa_test_key.hpp"

namespace vorn {
namespace {

Bytes random_message(std::mt19937_64& random, std::size_t size) {
    Bytes message(size);
    for (std::uint8_t& byte : message) byte = static_cast<std::uint8_t>(random());
    return message;
}

// Every corruption class of signatures from a few keys over messages of several lengths
// (empty, one byte, around a SHAKE256 block, a signature message's size): our answer must
// be OpenSSL's on every case, and valid signatures must pass while every other class fails.
TEST(MlDsa65Verify, AgreesWithOpenSslOnEveryCorruptionClass) {
    std::mt19937_64 random(24);
    const test::MlDsaTestKey keys[3];
    std::map<std::string, int> accepted_by_kind;
    std::size_t checked = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t size : {0, 1, 135, 136, 137, 1000, 5000}) {
            const Bytes message = random_message(random, size);
            const Bytes signature = keys[k].sign(message);
            for (int round = 0; round < 8; ++round) {
                for (const test::SignatureCase& c :
                     test::signature_cases(keys[k].public_key(), keys[(k + 1) % 3].public_key(),
                                           message, signature, random)) {
                    const bool ours = mldsa65_verify(c.public_key, c.message, c.signature);
                    ASSERT_EQ(ours, mldsa_verify(c.public_key, c.message, c.signature))
                        << c.kind << ", message of " << size << " bytes";
                    accepted_by_kind[c.kind] += ours;
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 2000u);
    for (const auto& [kind, accepted] : accepted_by_kind) {
        if (kind == "valid") {
            EXPECT_EQ(accepted, 3 * 7 * 8);
        } else {
            EXPECT_EQ(accepted, 0) << kind;
        }
    }
}

TEST(MlDsa65Verify, ResponseCoefficientEditsTouchOnlyTheirCoefficient) {
    std::mt19937_64 random(7);
    const test::MlDsaTestKey key;
    const Bytes signature = key.sign(Bytes{1, 2, 3});
    for (std::int32_t value :
         {test::kResponseBound, -test::kResponseBound, 1 << 19, -(1 << 19) + 1}) {
        const std::size_t position = random() % (5 * 256);
        Bytes edited = signature;
        test::set_response_coefficient(edited, position, value);
        EXPECT_EQ(test::response_coefficient(edited, position), value);
        for (std::size_t other = 0; other < 5 * 256; ++other) {
            if (other != position) {
                ASSERT_EQ(test::response_coefficient(edited, other),
                          test::response_coefficient(signature, other));
            }
        }
    }
}

TEST(MlDsa65Verify, PreparedKeyVerifiesLikeTheEncodedOne) {
    const test::MlDsaTestKey key, other;
    const Bytes message(300, 9);
    const Bytes signature = key.sign(message);
    const auto prepared = mldsa65_prepare_key(key.public_key());
    ASSERT_NE(prepared, nullptr);
    EXPECT_TRUE(mldsa65_verify(*prepared, message, signature));
    EXPECT_FALSE(mldsa65_verify(*prepared, message, other.sign(message)));
    EXPECT_EQ(mldsa65_prepare_key(Bytes(kMlDsaPublicKeyBytes - 1, 0)), nullptr);
}

}  // namespace
}  // namespace vorn
