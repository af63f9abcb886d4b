/*
 * Runs tables of byte strings through is_valid_utf8 and escape_control_characters. The first table
 * checks which encodings are accepted, the second the exact text shown on a terminal.
 */
#include <gtest/gtest.h>

#include "text/utf8.hpp"

namespace vorn::text {
namespace {

TEST(Utf8, StrictValidation) {
    // The accepted and refused limits sit side by side: F4 8F BF BF is the last code point,
    // U+10FFFF, and F4 90 80 80 is one past it.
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

TEST(Utf8, ControlCharactersAreEscapedForTheTerminal) {
    // Line feed passes through, while carriage return and tab are escaped. The length 3 keeps the
    // embedded NUL, which would otherwise end the string after "a". The literal before "2J" is
    // split because a hex escape would take the 2 as another digit.
    struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"height=5 tip=ab\n", "height=5 tip=ab\n"},
        {"\x1b[2J\x07", "\\x1b[2J\\x07"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\r\t\x1f \x7f~", "\\x0d\\x09\\x1f \\x7f~"},
        // C1 controls as UTF-8 (U+009B is a one-character escape sequence on many terminals).
        {"\xC2\x9B"
         "2J \xC2\x80",
         "\\xc2\\x9b2J \\xc2\\x80"},
        {"\xC2\xA0\xC3\xA9\xE2\x82\xAC", "\xC2\xA0\xC3\xA9\xE2\x82\xAC"},
        // Bytes that are not UTF-8 at all, one escape each.
        {"\xFF\x9B\xE2\x82", "\\xff\\x9b\\xe2\\x82"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_control_characters(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace vorn::text
