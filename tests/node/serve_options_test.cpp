/*
 * Builds command lines for the serve command, parses them with parse_serve_options and checks the
 * resulting options or the exact failure message. The cases lean on argument order: whether an
 * option reaches back to peers named before it, and whether a repeated option replaces the former
 * value or is refused. Most cases share one fixed prefix of chain, port and control port, so a
 * refusal comes from the arguments added behind it. Numeric budgets are tried on and just past
 * their limits.
 */
#include <gtest/gtest.h>

#include "node/serve_options.hpp"
#include "tests/support/failure.hpp"

namespace vorn {
namespace {

using test::failure_of;

// The extra arguments go behind a complete command, so serve({}) parses by itself and shows the
// defaults. Peers and options keep the order given here, which the tests on repeats and on
// --public-network depend on.
std::vector<std::string> serve(std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"serve", "chain", "20000", "--control-port", "20001"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

TEST(ServeOptions, PublicNetworkAppliesToPeersBeforeIt) {
    ServeOptions options =
        parse_serve_options(serve({"8.8.8.8:9000", "--public-network", "127.0.0.1:3000"}));
    ASSERT_EQ(options.peers.size(), 2u);
    EXPECT_TRUE(options.peers[0].public_ok);
    EXPECT_TRUE(options.peers[1].public_ok);
    EXPECT_TRUE(options.public_network);
    // No --bind is given, so the advertised host is the loopback default, joined with port 20000
    // from the prefix.
    EXPECT_EQ(options.advertised, (net::Endpoint{"127.0.0.1", 20000, true}));
}

TEST(ServeOptions, ScopeFollowsTheBindHost) {
    struct {
        std::vector<std::string> extra;
        net::DiscoveryScope scope;
    } cases[] = {
        {{}, net::DiscoveryScope::loopback},
        {{"--bind", "127.0.0.5"}, net::DiscoveryScope::loopback},
        {{"--bind", "10.0.0.2"}, net::DiscoveryScope::lan},
        {{"--bind", "10.0.0.2", "--public-network", "10.0.0.3:4000"},
         net::DiscoveryScope::public_network},
        // The last --bind wins.
        {{"--bind", "10.0.0.2", "--bind", "127.0.0.1"}, net::DiscoveryScope::loopback},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_serve_options(serve(c.extra)).scope, c.scope) << c.extra.size();
    }
}

TEST(ServeOptions, OptionValuesAndRepeats) {
    // The two options treat repeats differently: a second --mining-mode replaces low with high,
    // while a second --mining-mode-file is refused below, with the message that asks for one path.
    ServeOptions options = parse_serve_options(
        serve({"--mining-mode", "low", "--mining-mode", "high", "--mining-mode-file", "mode"}));
    EXPECT_EQ(options.mining_mode, MiningMode::high);
    EXPECT_EQ(options.mining_mode_file, "mode");
    EXPECT_EQ(failure_of([] {
                  parse_serve_options(serve({"--mining-mode", "fast"}));
              }),
              "mining mode must be low, medium or high");
    EXPECT_EQ(
        failure_of([] {
            parse_serve_options(serve({"--mining-mode-file", "a", "--mining-mode-file", "b"}));
        }),
        "--mining-mode-file requires one path");
    // The bind address stays private even in public-network mode.
    EXPECT_EQ(
        failure_of([] {
            parse_serve_options(serve({"--public-network", "--bind", "8.8.8.8", "10.0.0.3:4000"}));
        }),
        "only loopback or RFC1918 private IPv4 allowed unless --internet-test is enabled");
}

TEST(ServeOptions, MemoryBudgets) {
    // Pins the budgets that apply when no option names them; the body budget is 128 MiB, 128 *
    // 1024 * 1024.
    const ChainLimits defaults = parse_serve_options(serve({})).chain_limits;
    EXPECT_EQ(defaults.max_index_entries, 250'000u);
    EXPECT_EQ(defaults.max_delta_entries, 1'000'000u);
    EXPECT_EQ(defaults.max_active_utxos, 500'000u);
    EXPECT_EQ(defaults.max_body_bytes, 134'217'728u);

    // Three of these values sit on a limit: 1 and 1000000000 for counts, 4000000 for body bytes.
    // They must pass, which together with the refusals below shows that the ranges include their
    // ends.
    const ChainLimits set =
        parse_serve_options(
            serve({"--max-index-entries", "1", "--max-delta-entries", "7", "--max-active-utxos",
                   "1000000000", "--max-body-bytes", "4000000", "--max-delta-entries", "8"}))
            .chain_limits;
    EXPECT_EQ(set.max_index_entries, 1u);
    EXPECT_EQ(set.max_delta_entries, 8u);  // the last one counts, as for the mining mode
    EXPECT_EQ(set.max_active_utxos, 1'000'000'000u);
    EXPECT_EQ(set.max_body_bytes, 4'000'000u);

    // Values one step outside a range, a negative number and a missing value. "1e3" starts with a
    // valid 1, so it is refused only if the parser insists on reading the whole text as digits.
    // The option without a value has a message of its own, not the range message.
    struct {
        std::vector<std::string> extra;
        const char* failure;
    } refusals[] = {
        {{"--max-index-entries", "0"}, "index entry budget must be 1..1000000000"},
        {{"--max-delta-entries", "1000000001"}, "delta entry budget must be 1..1000000000"},
        {{"--max-active-utxos", "-1"}, "active UTXO budget must be 1..1000000000"},
        {{"--max-body-bytes", "3999999"}, "body byte budget must be 4000000..1099511627776"},
        {{"--max-body-bytes", "1099511627777"}, "body byte budget must be 4000000..1099511627776"},
        {{"--max-index-entries", "1e3"}, "index entry budget must be 1..1000000000"},
        {{"--max-active-utxos"}, "--max-active-utxos requires one count"},
    };
    for (const auto& refusal : refusals) {
        EXPECT_EQ(failure_of([&] { parse_serve_options(serve(refusal.extra)); }), refusal.failure)
            << refusal.extra[0];
    }
}

// One message covers every refused combination here, so the cases have to differ in what they
// break: discovery switched on, a port that is not accepted, and too many lanes.
TEST(ServeOptions, OnionLanes) {
    ServeOptions options =
        parse_serve_options(serve({"--onion-adapter", "127.0.0.1:19022", "127.0.0.1:19024"}));
    EXPECT_TRUE(options.onion_adapter);
    const std::string refusal =
        "--onion-adapter requires one to four dedicated loopback lanes and discovery off";
    EXPECT_EQ(failure_of([] {
                  parse_serve_options(serve({"--onion-adapter", "--discover", "127.0.0.1:19022"}));
              }),
              refusal);
    // One loopback peer with discovery off meets the other conditions, so the port decides: 19022
    // and 19024 pass above, 19023 does not.
    EXPECT_EQ(failure_of([] {
                  parse_serve_options(serve({"--onion-adapter", "127.0.0.1:19023"}));
              }),
              refusal);
    // Five peers exceed the limit of four; the fifth also repeats the first.
    EXPECT_EQ(
        failure_of([] {
            parse_serve_options(serve({"--onion-adapter", "127.0.0.1:19022", "127.0.0.1:19024",
                                       "127.0.0.1:19026", "127.0.0.1:19028", "127.0.0.1:19022"}));
        }),
        refusal);
}

}  // namespace
}  // namespace vorn
