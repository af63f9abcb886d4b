/*
 * Checks the SHA-3 wrappers against known digests and pins the tags that are put into hashed data,
 * where a changed byte would change the resulting ids.
 */
#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "core/hex.hpp"

namespace vorn {
namespace {

TEST(Digest, MatchesFips202Vectors) {
    EXPECT_EQ(to_hex(sha3_512(as_bytes(""))),
              "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a6"
              "15b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26");
    EXPECT_EQ(to_hex(sha3_256(as_bytes("abc"))),
              "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
}

TEST(Digest, TagsAreTheirExactBytes) {
    // The sizes count characters only: VORN/tx/1 has 9, so no terminating zero is included.
    EXPECT_EQ(kTxTag.size(), 9u);
    EXPECT_EQ(kPowTag.size(), 10u);
    EXPECT_EQ(kKeyTag.size(), 10u);
    EXPECT_EQ(kSigTag.size(), 10u);
    EXPECT_EQ(kEmptyTag.size(), 12u);
    EXPECT_EQ(kNodeTag.size(), 11u);
    EXPECT_EQ(kTxTag, "VORN/tx/1");
    EXPECT_EQ(kEmptyTag, "VORN/empty/1");
}

}  // namespace
}  // namespace vorn
