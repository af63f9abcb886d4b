/*
 * Walks the text one sequence at a time: the lead byte sets the length and the smallest code
 * allowed, and continuation bytes add six bits each. Empty text passes.
 */
#include "platform/utf8.hpp"

#include <cstdint>

namespace vorn::platform {

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint8_t lead = std::uint8_t(text[i]);
        std::size_t length;
        char32_t code;
        char32_t minimum;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        // Must precede the loop, which reads up to text[i + length - 1].
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            std::uint8_t next = std::uint8_t(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // The bytes C0 80 decode to 0, below the two-byte minimum 0x80, so they fail as overlong.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

}  // namespace vorn::platform
