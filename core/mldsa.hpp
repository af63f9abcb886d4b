#pragma once

#include <cstddef>
#include <string_view>

#include "core/bytes.hpp"

namespace vorn {

inline constexpr const char* kMlDsaAlgorithm = "ML-DSA-65";
inline constexpr std::size_t kMlDsaPublicKeyBytes = 1952;
inline constexpr std::size_t kMlDsaSignatureBytes = 3309;

// Whether the linked OpenSSL offers ML-DSA-65. Never throws; every program asks before
// work that needs signatures.
bool mldsa_available();

// Pure ML-DSA-65 over the message itself (no pre-hash, empty context). Never throws:
// a bad signature, a malformed key and a missing provider all yield false, so a peer
// cannot tell them apart.
bool mldsa_verify(ByteSpan public_key, ByteSpan message, ByteSpan signature);

}  // namespace vorn
