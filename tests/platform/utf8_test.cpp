/*
 * Checks is_valid_utf8 against a table of accepted and rejected byte sequences, covering lengths
 * of one to four bytes, the top of the range and several kinds of malformed input.
 */
#include <gtest/gtest.h>

#include "platform/utf8.hpp"

namespace vorn::platform {
namespace {

TEST(Utf8, StrictValidation) {
    // Overlong forms are refused although their bits decode: C0 AF would give 0x2F, the slash that
    // a single byte already encodes. F4 8F BF BF is U+10FFFF, the last code point.
    struct {
        const char* name;
        std::string text;
        bool valid;
    } cases[] = {
        {"ascii", "info", true},
        {"empty", "", true},
        {"two-byte", "\xC3\xA9", true},
        {"three-byte", "\xE2\x82\xAC", true},
        {"four-byte, highest", "\xF4\x8F\xBF\xBF", true},
        {"lone continuation", "\x80", false},
        {"truncated three-byte", "\xE2\x82", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"encoded surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
        {"invalid byte", "a\xFF", false},
        {"bad continuation", "\xC3\x28", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.name;
}

}  // namespace
}  // namespace vorn::platform
