/*
 * Pins the first block of each network that has one. The mainnet block is compared with fixed
 * values, the local one is checked for carrying the lowest nonce that works, and other networks
 * are refused.
 */
#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "core/genesis.hpp"
#include "core/hex.hpp"
#include "tests/support/failure.hpp"

namespace vorn {
namespace {

using test::failure_of;

TEST(Genesis, MainnetMatchesItsBuiltInIdentity) {
    Block genesis = genesis_block(kMainnet);
    EXPECT_TRUE(genesis.transactions.empty());
    EXPECT_EQ(to_hex(block_id(genesis.header)), kMainnetGenesisIdentity);
    EXPECT_EQ(genesis.header.nonce, 4'151'122u);
    EXPECT_EQ(genesis.header.timestamp, 1'792'627'200u);

    Bytes encoded = encode_header(genesis.header);
    // Version 1 and then the network id 0x56524D32, both least significant byte first.
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 8),
              (Bytes{0x01, 0x00, 0x00, 0x00, 0x32, 0x4D, 0x52, 0x56}));
    EXPECT_EQ(genesis.header.prev, Hash512{});
    EXPECT_EQ(genesis.header.merkle_root, sha3_512(as_bytes("VORN/empty/1")));
    EXPECT_EQ(genesis.header.target, pow_limit(kMainnet));
}

TEST(Genesis, OnlyTheCorrectedMainnetNonceCarriesValidWork) {
    // 509,501 was the nonce first published for this header; it does not meet the target.
    Header header = genesis_block(kMainnet).header;
    // Both neighbours of the real nonce 4,151,122 are in the list, so an off-by-one would show.
    for (std::uint64_t nonce : {0ull, 509'501ull, 4'151'121ull, 4'151'123ull}) {
        header.nonce = nonce;
        EXPECT_FALSE(check_proof_of_work(header)) << nonce;
    }
}

TEST(Genesis, LocalNonceIsSearchedFromZero) {
    Block genesis = genesis_block(kLocalNet);
    const Header& header = genesis.header;
    EXPECT_EQ(header.timestamp, 1'792'195'200u);
    EXPECT_EQ(header.target, pow_limit(kLocalNet));
    EXPECT_TRUE(check_proof_of_work(header));
    Header earlier = header;
    // Each nonce below the chosen one must fail, which shows that the search stops at the first
    // hit counting up from zero.
    for (earlier.nonce = 0; earlier.nonce < header.nonce; ++earlier.nonce) {
        EXPECT_FALSE(check_proof_of_work(earlier));
    }
}

TEST(Genesis, OnlyMainnetAndTheLocalNetworkHaveOne) {
    // One message serves kTestnet as well as the other two ids.
    for (NetworkId network : {kTestnet, network_id("VRX9"), NetworkId(0)}) {
        EXPECT_EQ(failure_of([&] { genesis_block(network); }), "testnet remains reserved");
    }
}

}  // namespace
}  // namespace vorn
