/*
 * Converts bytes to hexadecimal text and back, two digits per byte, with nibble decoding one digit
 * at a time.
 */
#include "core/hex.hpp"

namespace vorn {

std::string to_hex(ByteSpan bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

namespace {
// Returns 0 to 15, or -1 for any other character, which from_hex turns into an empty result.
int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<Bytes> from_hex(std::string_view text) {
    // Ensures text[i + 1] below exists; empty text passes and yields empty Bytes, not nullopt.
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = nibble(text[i]);
        int low = nibble(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // For "1f", high is 1 and low is 15, giving 16 + 15 = 31.
        bytes.push_back(std::uint8_t(high << 4 | low));
    }
    return bytes;
}

}  // namespace vorn
