/*
 * Compares exact strings from `progress_text` and from `ProgressLine`, which draws such text to a
 * stream. Times are passed in as nanosecond counts, so no test waits on a real clock. The
 * `ProgressLine` tests read the stream after the inner scope closes, because the destructor writes
 * too.
 */
#include "program/progress_line.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace vorn {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

TEST(ProgressText, ShowsWhatIsKnownAndEstimatesTheRest) {
    // Nothing measured yet: no rate, no time left.
    EXPECT_EQ(progress_text("Loading chain", 100, 25, 100, 0, 0),
              "Loading chain: 100 of ~400 blocks (25%)");
    EXPECT_EQ(progress_text("Loading chain", 300, 75, 100, 200, 2 * kSecond),
              "Loading chain: 300 of ~400 blocks (75%), 100 blocks/s, 0 s left");
    // 90 s for 50 of 200 leaves 90 * 150 / 50 = 270 s, or 4 min 30 s. 100 blocks in 90 s is 1.1 a
    // second, shown as 1.
    EXPECT_EQ(progress_text("Loading chain", 100, 50, 200, 100, 90 * kSecond),
              "Loading chain: 100 of ~400 blocks (25%), 1 blocks/s, 4 min 30 s left");
    EXPECT_EQ(progress_text("Loading chain", 400, 400, 400, 400, kSecond),
              "Loading chain: 400 of 400 blocks (100%), 400 blocks/s");
    // No end known, or nothing replayed yet to estimate from.
    EXPECT_EQ(progress_text("Catching up", 64, 0, 0, 32, kSecond),
              "Catching up: 64 blocks, 32 blocks/s");
    EXPECT_EQ(progress_text("Loading chain", 0, 10, 100, 0, 0), "Loading chain: 0 blocks (10%)");
}

TEST(ProgressLine, DisabledWritesNothing) {
    std::ostringstream out;
    {
        ProgressLine line("Loading chain", out, false);
        line.update(1, 1, 2, 0);
        line.clear();
    }
    EXPECT_EQ(out.str(), "");
}

TEST(ProgressLine, RedrawsInPlaceAtMostFiveTimesASecondAndWipesAtTheEnd) {
    std::ostringstream out;
    {
        ProgressLine line("L", out, true);
        line.update(10, 0, 0, 0);
        line.update(11, 0, 0, kSecond / 10);  // too soon: not drawn
        // The rate counts from the first update: 30 - 10 blocks in one second.
        line.update(30, 0, 0, kSecond);
        line.clear();
        line.update(5, 0, 0, 2 * kSecond);  // a new measurement, over a shorter line
    }
    const std::string first = "L: 10 blocks";
    const std::string second = "L: 30 blocks, 20 blocks/s";
    const std::string third = "L: 5 blocks";
    // Each wipe is a return, spaces as long as the text, and another return, so the draw after
    // `clear` shows two returns in a row.
    EXPECT_EQ(out.str(), "\r" + first + "\r" + second + "\r" + std::string(second.size(), ' ') +
                             "\r" + "\r" + third + "\r" + std::string(third.size(), ' ') + "\r");
}

}  // namespace
}  // namespace vorn
