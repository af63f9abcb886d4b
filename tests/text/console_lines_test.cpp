#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/console_lines.hpp"

namespace vorn::text {
namespace {

// Whether every surrogate of `text` is half of a pair within it: each piece handed out is
// converted to UTF-8 on its own, and an unpaired half would end the input there.
bool whole_utf16(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool high = text[i] >= 0xD800 && text[i] <= 0xDBFF;
        const bool low = text[i] >= 0xDC00 && text[i] <= 0xDFFF;
        if (low) return false;
        if (high && (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)) {
            return false;
        }
        if (high) ++i;
    }
    return true;
}

// The text a joiner hands out for `line` read in pieces of `size` units.
std::u16string read_in_pieces(const std::u16string& line, std::size_t size) {
    ConsoleLineJoiner joiner;
    std::u16string out;
    for (std::size_t at = 0; at < line.size(); at += size) {
        const std::u16string piece = joiner.take(std::u16string_view(line).substr(at, size));
        EXPECT_TRUE(whole_utf16(piece)) << "pieces of " << size;
        out += piece;
    }
    return out;
}

TEST(ConsoleLines, ALineReadsTheSameWhereverThePiecesEnd) {
    // A 511-unit password, then a character outside the basic plane (a surrogate pair) that
    // straddles the console's 512-unit reads.
    const std::u16string password(511, u'p');
    const std::u16string pair = u"\U0001F511";
    const std::vector<std::pair<std::u16string, std::u16string>> cases = {
        {password + u"\r\n", password + u"\n"},
        {std::u16string(511, u'k') + pair + u"\r\n", std::u16string(511, u'k') + pair + u"\n"},
        {u"SEND\r\n" + password + u"\r\n", u"SEND\n" + password + u"\n"},
        // A carriage return that no line feed follows stays.
        {u"a\rb\r\n", u"a\rb\n"},
    };
    for (const auto& [line, expected] : cases) {
        for (std::size_t size :
             {std::size_t(1), std::size_t(2), std::size_t(7), std::size_t(512), line.size()}) {
            EXPECT_EQ(read_in_pieces(line, size), expected) << size;
        }
    }
}

TEST(ConsoleLines, WhatThePieceEndsWithWaitsForTheNext) {
    ConsoleLineJoiner joiner;
    EXPECT_EQ(joiner.take(u"pass\r"), u"pass");
    EXPECT_EQ(joiner.take(u"\n"), u"\n");
    EXPECT_EQ(joiner.take(u"x\xD83D"), u"x");
    EXPECT_EQ(joiner.take(u"\xDD11"), u"\U0001F511");
    // A lone low surrogate is passed on, for the strict conversion to refuse.
    EXPECT_EQ(joiner.take(u"\xDD11"), u"\xDD11");
}

}  // namespace
}  // namespace vorn::text
