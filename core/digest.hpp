#pragma once

#include <string_view>

#include "core/bytes.hpp"

namespace vorn {

// Domain tags: every identity is a digest over one of these followed directly by its
// payload, with no separator or length, so identities of different kinds never collide.
inline constexpr std::string_view kPowTag = "VORN/pow/1";
inline constexpr std::string_view kTxTag = "VORN/tx/1";
inline constexpr std::string_view kKeyTag = "VORN/key/1";
inline constexpr std::string_view kSigTag = "VORN/sig/1";
inline constexpr std::string_view kEmptyTag = "VORN/empty/1";
inline constexpr std::string_view kNodeTag = "VORN/node/1";

Hash512 sha3_512(ByteSpan input);
std::array<std::uint8_t, 32> sha3_256(ByteSpan input);

}  // namespace vorn
