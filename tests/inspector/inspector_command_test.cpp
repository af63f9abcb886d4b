/*
 * Checks the parts of the inspector that need no chain file: the info report, the usage exit for
 * malformed command lines, and the refusal when the ML-DSA-65 backend is absent. The backend flag
 * is passed in as an argument, so both states are tested whatever OpenSSL the build has.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "core/genesis.hpp"
#include "core/hex.hpp"
#include "core/network_profile.hpp"
#include "inspector/inspector_command.hpp"
#include "program/console_entry.hpp"
#include "tests/support/failure.hpp"

namespace vorn::inspector {
namespace {

using test::failure_of;

std::string verify_word() {
    return "verify-" + std::string(kProfile.name);
}

// Info succeeds with and without the backend; only the last line of its report differs.
TEST(Inspector, InfoReportsBuildNetworkAndBackend) {
    for (bool available : {true, false}) {
        std::ostringstream out;
        EXPECT_EQ(run_inspector({"info"}, out, available), kExitSuccess);
        std::string genesis = to_hex(block_id(genesis_block(kProfile.network).header));
        std::string expected_start = "VORN " + std::string(kProfile.build_version) +
                                     " network=" + std::string(kProfile.name) +
                                     "\nOpenSSL OpenSSL 3.";
        std::string expected_end =
            "\nGenesis " + genesis +
            "\nMaximum issuance in atomic units 2099994997690000"
            "\nML-DSA-65 backend " +
            (available ? "available (not certified)" : "unavailable; node operations disabled") +
            "\n";
        std::string report = out.str();
        // Searching backwards from position 0 can match only at the start. The OpenSSL version is
        // left open after "3.", so the report is compared by its two ends.
        EXPECT_EQ(report.rfind(expected_start, 0), 0u) << report;
        ASSERT_GE(report.size(), expected_end.size());
        EXPECT_EQ(report.substr(report.size() - expected_end.size()), expected_end);
        // Five line ends leave no room for an extra line in the part that neither end covers.
        EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 5);
    }
}

// Words are matched whole and in lower case, and the number of arguments must be exact; a refused
// line prints nothing to the output stream.
TEST(Inspector, MalformedCommandLinesGetTheUsage) {
    std::vector<std::vector<std::string>> lines = {
        {},
        {"INFO"},
        {"info", "extra"},
        {"inf"},
        {"blocks", "chain"},
        {verify_word()},
        {"block", "chain"},
        {"verify-testnet", "chain"},
    };
    for (const auto& line : lines) {
        std::ostringstream out;
        EXPECT_EQ(run_inspector(line, out, true), kExitUsage) << line.size();
        EXPECT_EQ(out.str(), "");
    }
    EXPECT_EQ(usage(), "Usage: vorn info | " + verify_word() + " CHAIN | block CHAIN HEIGHT\n");
}

// The backend check comes before the command line is judged: the empty line and "INFO" would get
// the usage exit with a backend, but fail here like well-formed commands.
TEST(Inspector, WithoutBackendEveryCommandButInfoFails) {
    std::vector<std::vector<std::string>> lines = {
        {}, {"INFO"}, {"block", "chain", "0"}, {verify_word(), "chain"}};
    for (const auto& line : lines) {
        std::ostringstream out;
        EXPECT_EQ(failure_of([&] { run_inspector(line, out, false); }),
                  "node requires ML-DSA-65; rebuild with pinned OpenSSL");
    }
}

}  // namespace
}  // namespace vorn::inspector
