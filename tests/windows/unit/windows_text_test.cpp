// The strict UTF-16 and UTF-8 conversions of the Windows side. Built into the Windows unit
// test binary only.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/win32/windows_text.hpp"

namespace vorn::platform::win32 {
namespace {

TEST(WindowsText, ConversionsAreExactBothWays) {
    const std::wstring wide = L"caf\u00e9 \u20ac \U0001F511";
    const std::string utf8 = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91";
    EXPECT_EQ(utf8_from_wide(wide), utf8);
    EXPECT_EQ(wide_from_utf8(utf8), wide);

    std::array<char, 64> out{};
    std::optional<std::size_t> written = utf8_from_wide_into(wide, out);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(std::string(out.data(), *written), utf8);
    EXPECT_EQ(utf8_from_wide_into(L"", out), 0u);
}

TEST(WindowsText, InvalidTextGivesNothingNeverAReplacement) {
    const std::wstring lone_surrogate = std::wstring(L"ab") + wchar_t(0xD800) + L"c";
    EXPECT_EQ(utf8_from_wide(lone_surrogate), std::nullopt);
    EXPECT_EQ(wide_from_utf8("ab\xff"), std::nullopt);
    EXPECT_EQ(wide_from_utf8("\xc0\xaf"), std::nullopt);  // an overlong form of '/'

    std::array<char, 64> out{};
    EXPECT_EQ(utf8_from_wide_into(lone_surrogate, out), std::nullopt);
    // Too little room is a refusal, not a shortened secret.
    std::array<char, 3> small{};
    EXPECT_EQ(utf8_from_wide_into(L"caf\u00e9", small), std::nullopt);
}

}  // namespace
}  // namespace vorn::platform::win32
