#include "core/mldsa65_verify.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/mldsa.hpp"
#include "tests/support/mldsa_cases.hpp"
#include "tests/support/mldsa_forced_signer.hpp"
#include "tests/support/mldsa_test_key.hpp"

namespace vorn {
namespace {

Bytes random_message(std::mt19937_64& random, std::size_t size) {
    Bytes message(size);
    for (std::uint8_t& byte : message) byte = static_cast<std::uint8_t>(random());
    return message;
}

// Every corruption class of signatures from a few keys over messages of several lengths
// (empty, one byte, around a SHAKE256 block, a signature message's size): our answer on
// every path must be OpenSSL's on every case, and valid signatures must pass while every
// other class fails.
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
                    const bool openssl = mldsa_verify(c.public_key, c.message, c.signature);
                    for (mldsa65::Path path : test::available_mldsa65_paths()) {
                        ASSERT_EQ(mldsa65_verify(c.public_key, c.message, c.signature, path),
                                  openssl)
                            << c.kind << ", message of " << size << " bytes, "
                            << mldsa65::path_name(path);
                        ++checked;
                    }
                    accepted_by_kind[c.kind] += openssl;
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

// A count that falls on a row without hints leaves the hint vector as it was, so only the
// rule against falling counts can reject it. Such signatures are a minority; sign until one
// turns up.
TEST(MlDsa65Verify, FallingHintCountIsRejectedWhereItChangesNoHint) {
    const test::MlDsaTestKey key;
    for (std::uint16_t attempt = 0; attempt < 5000; ++attempt) {
        const Bytes message{static_cast<std::uint8_t>(attempt),
                            static_cast<std::uint8_t>(attempt >> 8)};
        Bytes signature = key.sign(message);
        std::uint8_t* counts = signature.data() + test::kHintOffset + test::kMaxHints;
        for (std::size_t row = 1; row < 6; ++row) {
            if (counts[row] != counts[row - 1] || counts[row] == 0) continue;
            counts[row] -= 1;
            EXPECT_FALSE(mldsa_verify(key.public_key(), message, signature));
            EXPECT_FALSE(mldsa65_verify(key.public_key(), message, signature));
            return;
        }
    }
    FAIL() << "no signature with an empty row after a non-empty one";
}

// Index bytes that rise through the whole hint field, counts that rise past omega: only the
// omega bound on each count stops a decoder reading on past the signature's last byte (which
// the sanitizer build sees).
TEST(MlDsa65Verify, HintCountsPastOmegaAreRejectedWithinTheSignature) {
    const test::MlDsaTestKey key;
    const Bytes message{9, 9, 9};
    const Bytes valid = key.sign(message);
    for (std::uint8_t last : {std::uint8_t{56}, std::uint8_t{255}}) {
        Bytes signature(valid.begin(), valid.begin() + test::kHintOffset);
        for (std::size_t i = 0; i < test::kMaxHints; ++i) signature.push_back(std::uint8_t(i));
        for (std::uint8_t count : {55, 56, 57, 58, 59}) signature.push_back(count);
        signature.push_back(last);
        // A copy holds exactly its bytes, so a read past the last one leaves the allocation.
        signature = Bytes(signature);
        ASSERT_EQ(signature.size(), valid.size());
        EXPECT_FALSE(mldsa_verify(key.public_key(), message, signature)) << int(last);
        for (mldsa65::Path path : test::available_mldsa65_paths()) {
            EXPECT_FALSE(mldsa65_verify(key.public_key(), message, signature, path))
                << int(last) << " " << mldsa65::path_name(path);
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

// Signatures that are right in every respect but one coefficient of z: just inside the
// bound they verify, at it or past it they do not, whichever the sign and position.
TEST(MlDsa65Verify, ResponseBoundIsExact) {
    std::mt19937_64 random(19);
    const test::MlDsaTestKey key;
    const Bytes secret_key = key.secret_key();
    const Bytes message(77, 5);
    const std::int32_t bound = test::kResponseBound;
    const struct {
        std::int32_t value;
        bool valid;
    } cases[] = {{bound - 1, true},  {-(bound - 1), true}, {bound, false},         {-bound, false},
                 {bound + 1, false}, {1 << 19, false},     {-(1 << 19) + 1, false}};
    for (const auto& c : cases) {
        for (std::size_t position :
             {std::size_t{0}, std::size_t{5 * 256 - 1}, std::size_t(random() % (5 * 256))}) {
            const Bytes signature = test::sign_with_response(secret_key, key.public_key(), message,
                                                             position, c.value, random);
            ASSERT_EQ(test::response_coefficient(signature, position), c.value);
            EXPECT_EQ(mldsa_verify(key.public_key(), message, signature), c.valid)
                << "OpenSSL, z = " << c.value << " at " << position;
            for (mldsa65::Path path : test::available_mldsa65_paths()) {
                EXPECT_EQ(mldsa65_verify(key.public_key(), message, signature, path), c.valid)
                    << "ours, z = " << c.value << " at " << position << mldsa65::path_name(path);
            }
        }
    }
}

TEST(MlDsa65Verify, PathsTransformAlike) {
    std::mt19937_64 random(3);
    std::array<mldsa65::Poly, 8> polys;
    for (auto& poly : polys) {
        for (auto& coefficient : poly) coefficient = random() % mldsa65::kQ;
    }
    // Extreme coefficients too, where a vector reduction would slip first.
    polys[0].fill(mldsa65::kQ - 1);
    polys[1].fill(0);
    for (mldsa65::Path path : test::available_mldsa65_paths()) {
        for (std::size_t count : {std::size_t{1}, std::size_t{6}, polys.size()}) {
            auto forward = polys, expected = polys;
            mldsa65::ntt(path, forward.data(), count);
            for (std::size_t i = 0; i < count; ++i) mldsa65::ntt(expected[i]);
            EXPECT_EQ(forward, expected) << mldsa65::path_name(path) << " " << count;
            mldsa65::inverse_ntt(path, forward.data(), count);
            EXPECT_EQ(forward, polys) << mldsa65::path_name(path) << " " << count;
        }
    }
}

std::uint32_t power_mod_q(std::uint64_t base, std::uint32_t exponent) {
    std::uint64_t result = 1;
    for (; exponent != 0; exponent >>= 1, base = base * base % mldsa65::kQ) {
        if (exponent & 1) result = result * base % mldsa65::kQ;
    }
    return static_cast<std::uint32_t>(result);
}

// Inputs that take one coefficient of the forward transform as far as the vector paths'
// unreduced coefficients go: below zero by q - 1 at every layer (the last coefficient), or
// above it (the first). Before the layer of span s, a coefficient depends only on the inputs
// congruent to it mod 2s, so the two of a pair can be set apart: the one multiplied gets a
// single input v at its smallest such position, which reaches it unchanged, in [0, q), with
// v * zeta = -1 mod q, so that its product is q - 1; the other is taken to its own extreme
// the same way, layer by layer down.
mldsa65::Poly forward_extreme(bool lowest) {
    const auto zeta = [](std::size_t m) {  // zeta^BitRev8(m)
        std::uint32_t reversed = 0;
        for (int bit = 0; bit < 8; ++bit) reversed |= ((m >> bit) & 1) << (7 - bit);
        return power_mod_q(1753, reversed);
    };
    mldsa65::Poly inputs{};
    std::size_t p = lowest ? mldsa65::kN - 1 : 0;
    for (std::size_t span = 1; span < mldsa65::kN; span *= 2) {
        const std::size_t block = p / (2 * span), upper = p % (2 * span) >= span;
        const std::uint32_t z = zeta(mldsa65::kN / (2 * span) + block);
        // The upper coefficient's value is the one multiplied; below this layer it depends on
        // the inputs congruent to it mod 2 * span. p carries on as the lower one.
        const std::size_t multiplied = lowest ? p : p + span;
        inputs[multiplied % (2 * span)] = mldsa65::kQ - power_mod_q(z, mldsa65::kQ - 2);
        if (upper) p -= span;
    }
    inputs[p] = lowest ? 0 : mldsa65::kQ - 1;
    return inputs;
}

TEST(MlDsa65Verify, PathsTransformAlikeAtTheExtremesOfTheirUnreducedCoefficients) {
    for (bool lowest : {true, false}) {
        const mldsa65::Poly inputs = forward_extreme(lowest);
        mldsa65::Poly expected = inputs;
        mldsa65::ntt(expected);
        for (mldsa65::Path path : test::available_mldsa65_paths()) {
            mldsa65::Poly out = inputs;
            mldsa65::ntt(path, &out, 1);
            EXPECT_EQ(out, expected)
                << mldsa65::path_name(path) << (lowest ? " lowest" : " highest");
        }
    }
}

// A row of the matrix product on every path against the portable one, with the largest
// sums a row can reach (every factor q - 1, and a zero challenge coefficient, whose q - c is
// q) beside random rows.
TEST(MlDsa65Verify, PathsMultiplyRowsAlike) {
    std::mt19937_64 random(5);
    const auto random_poly = [&] {
        mldsa65::Poly poly;
        for (auto& coefficient : poly) coefficient = random() % mldsa65::kQ;
        return poly;
    };
    mldsa65::Poly largest;
    largest.fill(mldsa65::kQ - 1);
    const mldsa65::Poly zero{};
    std::array<mldsa65::Poly, mldsa65::kMaxRowProduct> randoms_a, randoms_b, largests;
    for (std::size_t i = 0; i < randoms_a.size(); ++i) {
        randoms_a[i] = random_poly();
        randoms_b[i] = random_poly();
        largests[i] = largest;
    }
    const mldsa65::Poly random_c = random_poly(), random_d = random_poly();
    const struct {
        const char* name;
        const mldsa65::Poly *a, *b, *c, *d;
        std::size_t count;
    } cases[] = {{"random", randoms_a.data(), randoms_b.data(), &random_c, &random_d, 5},
                 {"largest", largests.data(), largests.data(), &zero, &largest, 7},
                 {"none", largests.data(), largests.data(), &random_c, &random_d, 0}};
    for (const auto& c : cases) {
        mldsa65::Poly expected;
        mldsa65::row_product_minus(mldsa65::Path::portable, expected, c.a, c.b, c.count, *c.c,
                                   *c.d);
        for (mldsa65::Path path : test::available_mldsa65_paths()) {
            mldsa65::Poly out;
            mldsa65::row_product_minus(path, out, c.a, c.b, c.count, *c.c, *c.d);
            EXPECT_EQ(out, expected) << c.name << " " << mldsa65::path_name(path);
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
