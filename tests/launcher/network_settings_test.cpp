/*
 * Tests the panel's network settings as they pass between text, the settings object and the node's
 * command line. Parsing reports a damaged line by its number, while a separate check looks at the
 * finished settings as a whole and refuses combinations the node would not start with.
 */
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "launcher/settings/network_settings.hpp"
#include "tests/support/failure.hpp"

namespace vorn::panel {
namespace {

// Gives the message of the failure that parsing raises, or "no failure" when the text is accepted.
std::string refusal(std::string_view text) {
    return test::failure_of([&] { parse_network_settings(text); });
}

// The written form is fixed to the byte: header line, bind, discovery, then the peers in their
// order. Parsing it must give back equal settings.
TEST(NetworkSettings, WrittenTextReadsBackToTheSameSettings) {
    NetworkSettings settings;
    settings.bind = "192.168.1.20";
    settings.discovery = true;
    settings.peers = {net::parse_endpoint("192.168.1.21:19333", false),
                      net::parse_endpoint("10.0.0.7:20000", false)};
    const std::string text = network_settings_text(settings);
    EXPECT_EQ(text,
              "vorn-panel-network 1\nbind 192.168.1.20\ndiscovery on\n"
              "peer 192.168.1.21:19333\npeer 10.0.0.7:20000\n");
    EXPECT_EQ(parse_network_settings(text), settings);
    // Discovery becomes a flag that is present only when it is on; the peers follow as bare
    // arguments.
    EXPECT_EQ(serve_arguments(settings),
              (std::vector<std::string>{"--bind", "192.168.1.20", "--discover",
                                        "192.168.1.21:19333", "10.0.0.7:20000"}));
    EXPECT_EQ(discovery_range(settings), "on the local network");
}

// Only a peer is given here, so bind and discovery must take their defaults. Carriage returns,
// blank lines and lines starting with "#" must not disturb the parse.
TEST(NetworkSettings, DefaultsCommentsAndLineEnds) {
    const NetworkSettings settings = parse_network_settings(
        "vorn-panel-network 1\r\n\r\n# my peers\r\npeer 127.0.0.1:20001\r\n");
    EXPECT_EQ(settings.bind, "127.0.0.1");
    EXPECT_FALSE(settings.discovery);
    ASSERT_EQ(settings.peers.size(), 1u);
    EXPECT_EQ(settings.peers[0].port, 20001);
    EXPECT_EQ(serve_arguments(settings),
              (std::vector<std::string>{"--bind", "127.0.0.1", "127.0.0.1:20001"}));
    EXPECT_EQ(discovery_range(settings), "on this computer");
}

TEST(NetworkSettings, EveryDamageIsRefusedNamingItsLine) {
    const std::string head = "vorn-panel-network 1\n";
    const std::string nine_peers = [&] {
        std::string text = head;
        for (int i = 0; i < 9; ++i) text += "peer 127.0.0.1:" + std::to_string(20000 + i) + "\n";
        return text;
    }();
    const std::pair<std::string, std::string> cases[] = {
        {"", "network settings file is empty"},
        {"bind 127.0.0.1\n",
         "not a network settings file (its first line is not \"vorn-panel-network 1\")"},
        {"vorn-panel-network 2\n",
         "not a network settings file (its first line is not \"vorn-panel-network 1\")"},
        {head + "port 19333\n", "network settings line 2: unknown setting \"port\""},
        {head + "\nbind\n", "network settings line 3: a setting needs a value"},
        {head + "bind 8.8.8.8\n",
         "network settings line 2: only loopback or RFC1918 private IPv4 allowed unless "
         "--internet-test is enabled"},
        {head + "bind 127.0.0.1\nbind 127.0.0.2\n", "network settings line 3: bind given twice"},
        {head + "discovery yes\n", "network settings line 2: discovery must be on or off"},
        {head + "discovery on\ndiscovery off\n", "network settings line 3: discovery given twice"},
        {head + "peer 127.0.0.1:80\n", "network settings line 2: port must be 1024..65535"},
        {head + "peer localhost:20000\n", "network settings line 2: numeric IPv4 address required"},
        {nine_peers, "network settings line 10: at most eight configured peers"},
    };
    // The input text is the failure label, since several cases share one message.
    for (const auto& [text, message] : cases) EXPECT_EQ(refusal(text), message) << text;
}

TEST(NetworkSettings, CheckRefusesWhatTheNodeWouldRefuse) {
    NetworkSettings settings;
    settings.discovery = true;
    settings.peers = {net::parse_endpoint("192.168.1.21:19333", false)};
    EXPECT_EQ(test::failure_of([&] { check_network_settings(settings); }),
              "configured peer outside discovery scope");
    settings.discovery = false;
    EXPECT_EQ(test::failure_of([&] { check_network_settings(settings); }), "no failure");
}

}  // namespace
}  // namespace vorn::panel
