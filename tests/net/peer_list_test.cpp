/*
 * Pins the wire form of a shared peer list and the refusals on both sides. A list is a 32-bit
 * count followed by eight bytes per peer, address then port, each word low byte first. Both
 * directions hold to the same limit of sixteen, the same port range and the same address policy,
 * while the decoder also refuses sizes that do not match and duplicates.
 */
#include <gtest/gtest.h>

#include "net/peer_list.hpp"
#include "tests/support/failure.hpp"

namespace vorn::net {
namespace {

using test::failure_of;

constexpr const char* kPolicyRefusal =
    "only loopback or RFC1918 private IPv4 allowed unless --internet-test is enabled";

// A list's bytes from (address, port) pairs, written as the wire has them.
Bytes list_bytes(std::uint32_t count,
                 std::vector<std::pair<std::uint32_t, std::uint32_t>> entries) {
    // The count is written as given and not taken from the entries, so a test can make the two
    // disagree.
    Bytes bytes;
    auto put = [&](std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(std::uint8_t(value >> shift));
    };
    put(count);
    for (auto [address, port] : entries) {
        put(address);
        put(port);
    }
    return bytes;
}

TEST(PeerList, EncodesAddressesMostSignificantOctetFirstAndDecodesBack) {
    const std::vector<Endpoint> endpoints = {{"192.168.1.20", 1500, true},
                                             {"8.8.8.8", 65535, true}};
    const Bytes bytes = encode_peer_list(endpoints);
    EXPECT_EQ(bytes, (Bytes{2, 0, 0, 0, 0x14, 0x01, 0xa8, 0xc0, 0xdc, 0x05, 0, 0,  //
                            8, 8, 8, 8, 0xff, 0xff, 0,    0}));
    EXPECT_EQ(decode_peer_list(bytes), endpoints);
    // An empty list is valid and consists of its count alone.
    EXPECT_EQ(decode_peer_list(encode_peer_list({})), std::vector<Endpoint>{});
}

TEST(PeerList, SixteenEntriesAtMost) {
    std::vector<Endpoint> endpoints;
    for (std::uint16_t i = 0; i < 16; ++i)
        endpoints.push_back({"10.0.0.1", std::uint16_t(2000 + i), true});
    // Four bytes of count and sixteen entries of eight bytes make 132.
    EXPECT_EQ(encode_peer_list(endpoints).size(), 132u);
    EXPECT_EQ(decode_peer_list(encode_peer_list(endpoints)), endpoints);
    endpoints.push_back({"10.0.0.1", 3000, true});
    EXPECT_EQ(failure_of([&] { encode_peer_list(endpoints); }), "shared peer count limit");
}

TEST(PeerList, EncodingRefusals) {
    EXPECT_EQ(failure_of([] { encode_peer_list({{"10.0.0.1", 1023, true}}); }), "peer port range");
    // The port is valid here, so the address is what gets refused, even though the endpoint's flag
    // admits public addresses such as 8.8.8.8.
    EXPECT_EQ(failure_of([] { encode_peer_list({{"0.0.0.0", 2000, true}}); }), kPolicyRefusal);
    EXPECT_EQ(failure_of([] {
                  encode_peer_list({{"localhost", 2000, true}});
              }),
              "numeric IPv4 address required");
}

TEST(PeerList, DecodingRefusalsInTheirOrder) {
    const std::uint32_t ten_one = 0x0a000001;
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {Bytes{1, 0, 0}, "truncated peer data"},
        {list_bytes(2, {{ten_one, 1500}}), "peer list count or size"},
        {list_bytes(17, std::vector<std::pair<std::uint32_t, std::uint32_t>>(17, {ten_one, 1500})),
         "peer list count or size"},
        {list_bytes(1, {{ten_one, 80}}), "peer port range"},
        {list_bytes(1, {{ten_one, 65536}}), "peer port range"},
        // The port is judged before the address.
        {list_bytes(1, {{0, 80}}), "peer port range"},
        {list_bytes(1, {{0, 1500}}), kPolicyRefusal},
        {list_bytes(1, {{0xe0000001, 1500}}), kPolicyRefusal},
        {list_bytes(2, {{ten_one, 1500}, {ten_one, 1500}}), "duplicate shared peer"},
    };
    for (const auto& [bytes, message] : cases) {
        EXPECT_EQ(failure_of([&] { decode_peer_list(bytes); }), message);
    }
    // One host on two ports is two peers.
    EXPECT_EQ(decode_peer_list(list_bytes(2, {{ten_one, 1500}, {ten_one, 1501}})).size(), 2u);
}

}  // namespace
}  // namespace vorn::net
