/*
 * Pins the 224-byte header layout, the block id derived from it and the proof-of-work rule. The id
 * is a hash of a tag plus the encoded header, so a change of layout changes the ids. The work
 * check compares that id with the header's own target, and also needs the target to be nonzero and
 * within the limit of the header's network.
 */
#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "core/header.hpp"

namespace vorn {
namespace {

// The nonce and both hashes stay at their defaults. No nonce is searched here, so a test that
// needs valid work has to do that itself.
Header local_header() {
    Header header;
    header.network = kLocalNet;
    header.height = 1;
    header.target = pow_limit(kLocalNet);
    header.timestamp = 1'792'195'260;
    return header;
}

TEST(Header, EncodingPlacesEveryFieldAtItsOffset) {
    Header header;
    header.version = 0x01020304;
    header.network = kMainnet;
    header.height = 0x1112131415161718;
    header.prev.fill(0xa0);
    header.merkle_root.fill(0xb0);
    header.target.fill(0xc0);
    header.timestamp = 0x2122232425262728;
    header.nonce = 0x3132333435363738;
    Bytes encoded = encode_header(header);
    ASSERT_EQ(encoded.size(), kHeaderBytes);
    // The network id is 0x56524D32, so its low byte, '2', comes first.
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 8),
              (Bytes{0x04, 0x03, 0x02, 0x01, '2', 'M', 'R', 'V'}));
    // The fields start at these offsets: version 0, network 4, height 8, prev 16, merkle root 80,
    // target 144, timestamp 208, nonce 216.
    EXPECT_EQ(encoded[8], 0x18);
    EXPECT_EQ(encoded[15], 0x11);
    EXPECT_EQ(encoded[16], 0xa0);
    EXPECT_EQ(encoded[79], 0xa0);
    EXPECT_EQ(encoded[80], 0xb0);
    EXPECT_EQ(encoded[144], 0xc0);
    EXPECT_EQ(encoded[207], 0xc0);
    EXPECT_EQ(encoded[208], 0x28);
    EXPECT_EQ(encoded[216], 0x38);
    EXPECT_EQ(encoded[223], 0x31);

    ByteReader reader(encoded);
    EXPECT_EQ(read_header(reader), header);
}

TEST(Header, BlockIdIsTheTaggedDigestOfTheEncoding) {
    Header header = local_header();
    Bytes preimage(kPowTag.begin(), kPowTag.end());
    Bytes encoded = encode_header(header);
    preimage.insert(preimage.end(), encoded.begin(), encoded.end());
    // 10 tag bytes + 224 header bytes.
    EXPECT_EQ(preimage.size(), 234u);
    EXPECT_EQ(block_id(header), sha3_512(preimage));
}

TEST(ProofOfWork, IdEqualToTargetPasses) {
    Hash512 value;
    value.fill(0x42);
    EXPECT_TRUE(meets_target(value, value));
    Hash512 above = value;
    // Byte 63 is the least significant, so this is the smallest step above the target.
    above[63] += 1;
    EXPECT_FALSE(meets_target(above, value));
    EXPECT_TRUE(meets_target(value, above));
}

TEST(ProofOfWork, TargetMustBeValidForItsNetwork) {
    Header header = local_header();
    while (!check_proof_of_work(header)) ++header.nonce;

    // One above the limit fails even though the id is far below it.
    Header above_limit = header;
    above_limit.target.fill(0);
    above_limit.target[0] = 0x80;
    EXPECT_FALSE(check_proof_of_work(above_limit));

    Header zero_target = header;
    zero_target.target.fill(0);
    EXPECT_FALSE(check_proof_of_work(zero_target));

    Header unknown = header;
    unknown.network = network_id("VRX1");
    EXPECT_FALSE(check_proof_of_work(unknown));

    // The mainnet limit is far stricter than this local header's target.
    Header mainnet = header;
    mainnet.network = kMainnet;
    EXPECT_FALSE(check_proof_of_work(mainnet));
}

TEST(ProofOfWork, ExactlyTheIdsAtOrBelowTheTargetPass) {
    Header header = local_header();
    for (int nonce = 0; nonce < 64; ++nonce) {
        header.nonce = nonce;
        // The local limit is 0x7f followed by 0xff bytes, so the first byte of the id decides
        // alone: 0x7f passes whatever follows it, and 0x80 fails.
        EXPECT_EQ(check_proof_of_work(header), block_id(header)[0] <= 0x7f) << nonce;
    }
}

TEST(Network, LimitsAndIdentifiers) {
    EXPECT_EQ(kMainnet, 0x56524D32u);
    EXPECT_EQ(pow_limit(kMainnet)[2], 0x0f);
    EXPECT_EQ(pow_limit(kTestnet), pow_limit(kMainnet));
    EXPECT_EQ(pow_limit(kLocalNet)[0], 0x7f);
    EXPECT_EQ(pow_limit(kLocalNet)[63], 0xff);
    EXPECT_THROW(pow_limit(network_id("VRM1")), Invalid);
}

}  // namespace
}  // namespace vorn
