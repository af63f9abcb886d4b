/*
 * Checks and escapes byte strings as strict UTF-8. Both public functions walk the text alike:
 * first_sequence decodes the sequence at the front, and the caller removes its bytes and goes on.
 * A length of 0 marks a bad start: the check fails there, while the escaper consumes one byte and
 * tries again at the next.
 */
#include "text/utf8.hpp"

#include <cstdint>

namespace vorn::text {

namespace {

struct Sequence {
    std::size_t length;  // 0 when the bytes at the start are not strict UTF-8
    char32_t code;
};

// `text` must not be empty, since the first byte is read before the size is looked at.
Sequence first_sequence(std::string_view text) {
    std::uint8_t lead = std::uint8_t(text[0]);
    std::size_t length;
    char32_t code;
    char32_t minimum;
    if (lead < 0x80) {
        return {1, lead};
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return {0, 0};
    }
    if (text.size() < length) return {0, 0};
    for (std::size_t k = 1; k < length; ++k) {
        std::uint8_t next = std::uint8_t(text[k]);
        if ((next & 0xC0) != 0x80) return {0, 0};
        code = (code << 6) | (next & 0x3F);
    }
    // `minimum` catches overlong forms: C0 AF decodes to 0x2F, below the 0x80 that two bytes must
    // reach.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
    return {length, code};
}

bool is_control(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

void append_escaped(std::string& out, std::uint8_t byte) {
    constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        std::size_t length = first_sequence(text).length;
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

std::string escape_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        Sequence sequence = first_sequence(text);
        std::size_t length = sequence.length == 0 ? 1 : sequence.length;
        if (sequence.length == 0 || (is_control(sequence.code) && sequence.code != '\n')) {
            // A control of two bytes is escaped byte by byte: U+0085 comes out as \xc2\x85.
            for (std::size_t k = 0; k < length; ++k) append_escaped(out, std::uint8_t(text[k]));
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out;
}

}  // namespace vorn::text
