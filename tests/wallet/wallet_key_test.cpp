#include <gtest/gtest.h>

#include "core/mldsa.hpp"
#include "tests/support/failure.hpp"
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
    other_seed[0] ^= 1;
    EXPECT_NE(wallet_public_key(wallet_key_from_seed(other_seed)), public_key);

    // A signature by one rebuild verifies under the other's public key.
    Bytes message = {1, 2, 3};
    Bytes signature = sign_with_wallet_key(first, message);
    EXPECT_TRUE(mldsa_verify(wallet_public_key(second), message, signature));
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

TEST(WalletKey, SeedOfTheWrongLength) {
    EXPECT_EQ(failure_of([] { wallet_key_from_seed(Bytes(31, 1)); }), "seed recovery failure");
}

}  // namespace
}  // namespace vorn
