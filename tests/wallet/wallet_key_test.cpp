/*
 * Checks that a seed alone determines a wallet's key pair, that generated keys differ and can
 * sign, and that a seed of the wrong length fails with a fixed text. Keys are compared by their
 * public halves and by verifying signatures across key objects. A known-answer vector anchors the
 * comparison, since two rebuilds could agree with each other and still both be wrong.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/params.h>

#include "core/hex.hpp"
#include "core/mldsa.hpp"
#include "core/transaction.hpp"
#include "tests/support/failure.hpp"
#include "tests/wallet/mldsa65_keygen_vector.hpp"
#include "wallet/wallet_key.hpp"

namespace vorn {
namespace {

using test::failure_of;

TEST(WalletKey, SeedRebuildsTheSameKeyPair) {
    Bytes seed(kWalletSeedBytes, 0x5a);
    WalletKey first = wallet_key_from_seed(seed);
    WalletKey second = wallet_key_from_seed(seed);
    Bytes public_key = wallet_public_key(first);
    EXPECT_EQ(public_key.size(), kMlDsaPublicKeyBytes);
    EXPECT_EQ(wallet_public_key(second), public_key);

    Bytes other_seed = seed;
    // One flipped bit, 0x5a to 0x5b in the first byte, must be enough to give another key.
    other_seed[0] ^= 1;
    EXPECT_NE(wallet_public_key(wallet_key_from_seed(other_seed)), public_key);

    // A signature by one rebuild verifies under the other's public key.
    Bytes message = {1, 2, 3};
    Bytes signature = sign_with_wallet_key(first, message);
    EXPECT_TRUE(mldsa_verify(wallet_public_key(second), message, signature));
    // Signing is expected to be randomized, so the same key and message give a different signature
    // each time; deterministic signing would fail here.
    EXPECT_NE(sign_with_wallet_key(first, message), signature);
}

TEST(WalletKey, GeneratedKeysDifferAndSign) {
    WalletKey a = generate_wallet_key();
    WalletKey b = generate_wallet_key();
    EXPECT_NE(wallet_public_key(a), wallet_public_key(b));
    Bytes message = {9};
    EXPECT_TRUE(mldsa_verify(wallet_public_key(a), message, sign_with_wallet_key(a, message)));
    EXPECT_FALSE(mldsa_verify(wallet_public_key(b), message, sign_with_wallet_key(a, message)));
}

// OpenSSL's own key generation with the seed given up front: a second path to the FIPS 204
// key pair, independent of the import the wallet uses.
WalletKey generated_from_seed(Bytes seed) {
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, kMlDsaAlgorithm, nullptr));
    EXPECT_TRUE(context && EVP_PKEY_keygen_init(context.get()) == 1);
    // The array stores a pointer to the seed's bytes, not a copy, so `seed` must stay alive and
    // unmoved until the parameters have been set.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_ML_DSA_SEED, seed.data(), seed.size()),
        OSSL_PARAM_construct_end(),
    };
    EXPECT_EQ(EVP_PKEY_CTX_set_params(context.get(), params), 1);
    // Starts null so that EVP_PKEY_generate allocates the key itself.
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(EVP_PKEY_generate(context.get(), &key), 1);
    return WalletKey(key);
}

TEST(WalletKey, SeedRebuildsTheFips204KeyPair) {
    Bytes seed = *from_hex(test::kAcvpMlDsa65Seed);
    Bytes expected = *from_hex(test::kAcvpMlDsa65PublicKey);
    WalletKey rebuilt = wallet_key_from_seed(seed);
    EXPECT_EQ(wallet_public_key(rebuilt), expected);
    EXPECT_EQ(wallet_public_key(generated_from_seed(seed)), expected);
    EXPECT_EQ(wallet_key_id(rebuilt), key_id(expected));
}

TEST(WalletKey, SeedOfTheWrongLength) {
    EXPECT_EQ(failure_of([] { wallet_key_from_seed(Bytes(31, 1)); }), "seed recovery failure");
}

}  // namespace
}  // namespace vorn
