/*
 * Checks parse_vorn, which turns a decimal amount in VORN into atoms, and its agreement with
 * format_vorn. The tables cover accepted forms, refusals with their messages, and a round trip
 * through both functions.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/money.hpp"
#include "tests/support/failure.hpp"
#include "wallet/payment.hpp"
#include "wallet/vorn_amount.hpp"

namespace vorn {
namespace {

using test::failure_of;

TEST(VornAmount, EveryDecimalFormConvertsExactly) {
    struct Case {
        std::string text;
        std::uint64_t atoms;
    };
    // One VORN is 100'000'000 atoms, so "2.5" is 250'000'000. Either side of the point may be
    // empty, but not both: "2." and ".5" are accepted here, "." is refused below.
    for (const Case& c : std::vector<Case>{
             {"2.5", 250'000'000},
             {"2", 200'000'000},
             {"2.", 200'000'000},
             {".5", 50'000'000},
             {"0.00000001", 1},
             {"00002.50000000", 250'000'000},
             {"0", 0},
             {"0.0", 0},
             // 0.1 and 0.7 have no exact binary form: a floating-point path would miss.
             {"0.1", 10'000'000},
             {"1.7", 170'000'000},
             {"20999999.99999999", kMoneyLimit - 1},
             {"21000000", kMoneyLimit},
             {"21000000.00000000", kMoneyLimit},
         }) {
        EXPECT_EQ(parse_vorn(c.text), c.atoms) << c.text;
    }
}

TEST(VornAmount, RefusalsSayWhy) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Precision goes by the digits written, not their value: "1.000000000" is refused for its
    // ninth decimal although that is a zero. "21000000.00000001" has a whole part exactly at the
    // limit, so the fraction must be counted before the limit is checked.
    for (const Case& c : std::vector<Case>{
             {"", kVornAmountInvalid},
             {".", kVornAmountInvalid},
             {"1.2.3", kVornAmountInvalid},
             {"-1", kVornAmountInvalid},
             {"+1", kVornAmountInvalid},
             {" 1", kVornAmountInvalid},
             {"1 ", kVornAmountInvalid},
             {"1,5", kVornAmountInvalid},
             {"1e3", kVornAmountInvalid},
             {"0x10", kVornAmountInvalid},
             {"1.000000001", kVornAmountTooPrecise},
             {"1.000000000", kVornAmountTooPrecise},
             {"21000000.00000001", kVornAmountTooLarge},
             {"21000001", kVornAmountTooLarge},
             // Past what 64 bits hold, before and after the scaling to atoms.
             {"184467440737", kVornAmountTooLarge},
             {"99999999999999999999999", kVornAmountTooLarge},
         }) {
        EXPECT_EQ(failure_of([&] { parse_vorn(c.text); }), c.message) << c.text;
    }
}

TEST(VornAmount, WhatIsShownReadsBackToTheSameAtoms) {
    // The type is spelled out because a braced list in a range-for needs one element type.
    // 123'456'789'012 atoms is shown as 1234.56789012, with digits on both sides of the point.
    for (std::uint64_t atoms : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{250'000'000},
                                std::uint64_t{123'456'789'012}, kMoneyLimit}) {
        EXPECT_EQ(parse_vorn(format_vorn(atoms)), atoms) << atoms;
    }
}

}  // namespace
}  // namespace vorn
