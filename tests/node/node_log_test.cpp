#include "node/node_log.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(NodeLogLine, TimestampsAreUtcWithMilliseconds) {
    EXPECT_EQ(utc_timestamp(0), "1970-01-01T00:00:00.000Z");
    // 2024-02-29 (a leap day) 23:59:59.999 UTC.
    EXPECT_EQ(utc_timestamp(1709251199999), "2024-02-29T23:59:59.999Z");
    EXPECT_EQ(utc_timestamp(1709251200000), "2024-03-01T00:00:00.000Z");
}

TEST(NodeLogLine, ValuesAreQuotedOnlyWhenTheyWouldBreakTheLine) {
    struct Case {
        std::string value;
        std::string shown;
    };
    const Case cases[] = {
        {"peer", "peer"},
        {"", "\"\""},
        {"mempool capacity", "\"mempool capacity\""},
        {"a=b", "\"a=b\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        // Text that came from another node never reaches a terminal raw.
        {"evil\x1b[2J\nnext", "\"evil\\x1b[2J\\x0anext\""},
        // Nor do C1 controls or bytes that are not UTF-8; other text stays as it is.
        {"csi\xc2\x9b" "2J \xff \xc3\xa9", "\"csi\\xc2\\x9b2J \\xff \xc3\xa9\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(log_line_text("event", {{"key", c.value}}), "event key=" + c.shown) << c.value;
    }
    EXPECT_EQ(log_line_text("startup", {{"height", "7"}, {"tip", "ab"}}),
              "startup height=7 tip=ab");
}

}  // namespace
}  // namespace vorn
