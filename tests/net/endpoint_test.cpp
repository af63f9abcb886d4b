/*
 * Pins down the text and address rules for endpoints: port and IPv4 parsing, the policy on which
 * addresses are admitted, the sort order, and the discovery scope an endpoint belongs to. Most
 * tests run a table of inputs through one function and compare the text that failure_of returns,
 * which is "no failure" when nothing was thrown. The exact messages therefore matter, and where an
 * input breaks two rules, the message shows which check ran first.
 */
#include "net/endpoint.hpp"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/failure.hpp"

namespace vorn::net {
namespace {

using test::failure_of;

constexpr const char* kPortRule = "port must be 1024..65535";
constexpr const char* kNumeric = "numeric IPv4 address required";
constexpr const char* kRefused =
    "only loopback or RFC1918 private IPv4 allowed unless --internet-test is enabled";

TEST(Endpoint, PortsAreWholeDecimalTextsFrom1024) {
    EXPECT_EQ(parse_port("1024"), 1024);
    EXPECT_EQ(parse_port("01024"), 1024);
    EXPECT_EQ(parse_port("65535"), 65535);
    // Length alone is no ground for refusal: these 25 digits are mostly leading zeros and give
    // 9333. The twenty nines below must fail with the same message as any other bad port, not wrap
    // round or raise a different error.
    EXPECT_EQ(parse_port("0000000000000000000009333"), 9333);
    for (const char* text : {"1023", "65536", "", "+2000", " 2000", "2000 ", "2000x", "-1",
                             "99999999999999999999", "0", "0x400"}) {
        EXPECT_EQ(failure_of([&] { parse_port(text); }), kPortRule) << '"' << text << '"';
    }
}

TEST(Endpoint, NumericIpv4IsFourPlainOctets) {
    EXPECT_EQ(ipv4_address("127.0.0.1"), 0x7f000001u);
    EXPECT_EQ(ipv4_address("255.255.255.255"), 0xffffffffu);
    EXPECT_EQ(format_ipv4(0xc0a80102), "192.168.1.2");
    EXPECT_EQ(format_ipv4(0), "0.0.0.0");
    using namespace std::string_view_literals;
    // The sv suffix keeps the full length of the last entry. As a plain C string it would end at
    // the embedded zero byte and read as the valid 127.0.0.1. Unlike ports, octets may not have
    // leading zeros, hence 01.2.3.4.
    for (std::string_view text :
         {"localhost"sv, ""sv, "127.1"sv, "127.0.0"sv, "127.0.0.1.1"sv, "256.0.0.1"sv, "01.2.3.4"sv,
          "127.0.0.01"sv, "+127.0.0.1"sv, " 127.0.0.1"sv, "127.0.0.1 "sv, "0x7f.0.0.1"sv, "::1"sv,
          "127.0.0.1\0junk"sv}) {
        EXPECT_EQ(failure_of([&] { ipv4_address(text); }), kNumeric) << text;
    }
}

TEST(Endpoint, PolicyAdmitsPrivateAlwaysAndPublicOnlyWhenAllowed) {
    struct Case {
        const char* host;
        const char* private_mode;  // with public_ok false
        const char* public_mode;   // with public_ok true
    } cases[] = {
        {"127.0.0.1", "no failure", "no failure"},
        {"127.255.1.2", "no failure", "no failure"},
        {"10.1.2.3", "no failure", "no failure"},
        {"172.16.0.1", "no failure", "no failure"},
        {"172.31.255.255", "no failure", "no failure"},
        {"192.168.0.1", "no failure", "no failure"},
        {"8.8.8.8", kRefused, "no failure"},
        {"172.32.0.1", kRefused, "no failure"},
        {"223.255.255.255", kRefused, "no failure"},
        {"1.0.0.0", kRefused, "no failure"},
        {"100.64.0.1", kRefused, kRefused},
        {"100.127.255.255", kRefused, kRefused},
        {"169.254.1.1", kRefused, kRefused},
        {"192.0.0.9", kRefused, kRefused},
        {"192.0.2.1", kRefused, kRefused},
        {"192.88.99.1", kRefused, kRefused},
        {"198.18.0.1", kRefused, kRefused},
        {"198.19.0.1", kRefused, kRefused},
        {"198.51.100.7", kRefused, kRefused},
        {"203.0.113.9", kRefused, kRefused},
        {"0.1.2.3", kRefused, kRefused},
        {"224.0.0.1", kRefused, kRefused},
        {"255.255.255.255", kRefused, kRefused},
        {"example.org", kNumeric, kNumeric},
    };
    for (const Case& c : cases) {
        // The inner check verifies that an admitted host comes back unchanged; when the call
        // throws, it is skipped and only the message is compared.
        EXPECT_EQ(failure_of([&] { EXPECT_EQ(check_ipv4_policy(c.host, false), c.host); }),
                  c.private_mode)
            << c.host;
        EXPECT_EQ(failure_of([&] { EXPECT_EQ(check_ipv4_policy(c.host, true), c.host); }),
                  c.public_mode)
            << c.host;
    }
}

TEST(Endpoint, ParsingSplitsAtTheFirstColon) {
    // Without a colon the whole text is the port and the host becomes 127.0.0.1. An empty host
    // before a colon, as in ":19022", gets no such default.
    EXPECT_EQ(parse_endpoint("19022", false), (Endpoint{"127.0.0.1", 19022, false}));
    EXPECT_EQ(parse_endpoint("10.1.2.3:19022", false), (Endpoint{"10.1.2.3", 19022, false}));
    EXPECT_EQ(parse_endpoint("8.8.8.8:9000", true), (Endpoint{"8.8.8.8", 9000, true}));
    EXPECT_EQ(failure_of([] { parse_endpoint(":19022", false); }), kNumeric);
    EXPECT_EQ(failure_of([] { parse_endpoint("8.8.8.8:9000", false); }), kRefused);
    // The host is judged before the port.
    EXPECT_EQ(failure_of([] { parse_endpoint("8.8.8.8:1", false); }), kRefused);
    // Splitting at the first colon leaves "9000:1" as the port text. A split at the last one would
    // blame the host instead, with kNumeric.
    EXPECT_EQ(failure_of([] { parse_endpoint("127.0.0.1:9000:1", false); }), kPortRule);
    EXPECT_EQ(failure_of([] { parse_endpoint("127.0.0.1:", false); }), kPortRule);
    EXPECT_EQ(failure_of([] { parse_endpoint("80", false); }), kPortRule);
}

TEST(Endpoint, OrderIsHostTextThenPortThenPublicFlag) {
    std::set<Endpoint> ordered = {
        {"127.0.0.10", 1024, false}, {"127.0.0.1", 2000, true}, {"127.0.0.1", 2000, false},
        {"127.0.0.1", 1500, false},  {"10.0.0.1", 9000, false},
    };
    std::vector<Endpoint> expected = {
        {"10.0.0.1", 9000, false}, {"127.0.0.1", 1500, false},  {"127.0.0.1", 2000, false},
        {"127.0.0.1", 2000, true}, {"127.0.0.10", 1024, false},
    };
    EXPECT_EQ(std::vector<Endpoint>(ordered.begin(), ordered.end()), expected);
    EXPECT_NE((Endpoint{"127.0.0.1", 2000, false}), (Endpoint{"127.0.0.1", 2000, true}));
}

TEST(Endpoint, DiscoveryScopes) {
    struct Case {
        Endpoint endpoint;
        bool loopback, lan, public_network;
    } cases[] = {
        {{"127.0.0.1", 1024, false}, true, false, false},
        {{"127.0.0.1", 1000, false}, false, false, false},
        {{"192.168.1.1", 9333, false}, false, true, false},
        {{"10.0.0.1", 9333, true}, false, true, false},
        {{"172.16.5.5", 9333, false}, false, true, false},
        {{"8.8.8.8", 9333, false}, false, false, true},
        {{"172.32.0.1", 9333, true}, false, false, true},
        {{"100.64.0.1", 9333, true}, false, false, false},
        {{"0.0.0.0", 9333, true}, false, false, false},
        {{"224.0.0.1", 9333, true}, false, false, false},
        {{"localhost", 9333, true}, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(in_discovery_scope(c.endpoint, DiscoveryScope::loopback), c.loopback)
            << c.endpoint.host;
        EXPECT_EQ(in_discovery_scope(c.endpoint, DiscoveryScope::lan), c.lan) << c.endpoint.host;
        EXPECT_EQ(in_discovery_scope(c.endpoint, DiscoveryScope::public_network), c.public_network)
            << c.endpoint.host;
        // A value that names none of the three scopes must match nothing.
        EXPECT_FALSE(in_discovery_scope(c.endpoint, DiscoveryScope(3))) << c.endpoint.host;
    }

    EXPECT_EQ(discovery_scope_for("127.0.0.1", true), DiscoveryScope::loopback);
    EXPECT_EQ(discovery_scope_for("127.3.2.1", false), DiscoveryScope::loopback);
    EXPECT_EQ(discovery_scope_for("10.0.0.5", false), DiscoveryScope::lan);
    EXPECT_EQ(discovery_scope_for("10.0.0.5", true), DiscoveryScope::public_network);
}

}  // namespace
}  // namespace vorn::net
