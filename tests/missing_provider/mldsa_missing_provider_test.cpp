// Runs with OpenSSL configured to load no algorithm provider, as a library without
// ML-DSA-65 would behave.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/mldsa.hpp"

namespace vorn {
namespace {

TEST(WithoutMlDsaProvider, ProbeSaysUnavailableAndVerificationFails) {
    ASSERT_NE(std::getenv("OPENSSL_CONF"), nullptr) << "run through ctest";
    EXPECT_FALSE(mldsa_available());
    EXPECT_FALSE(mldsa_verify(Bytes(kMlDsaPublicKeyBytes, 1), Bytes{1, 2, 3},
                              Bytes(kMlDsaSignatureBytes, 2)));
}

}  // namespace
}  // namespace vorn
