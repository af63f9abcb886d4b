#include <gtest/gtest.h>

#include "net/known_peers.hpp"
#include "tests/support/failure.hpp"

namespace vorn::net {
namespace {

using test::failure_of;

Bytes port_bytes(std::uint32_t port) {
    return Bytes{std::uint8_t(port), std::uint8_t(port >> 8), std::uint8_t(port >> 16),
                 std::uint8_t(port >> 24)};
}

TEST(PortAnnouncement, MeshLearnsPortsAndListsLoopbackPeers) {
    const MeshSettings mesh{true, 20000, 20001};
    KnownPeers peers;
    peers.try_emplace(Endpoint{"10.0.0.5", 4000, false});
    peers.try_emplace(Endpoint{"127.0.0.1", 3000, false});

    EXPECT_EQ(answer_port_announcement(peers, mesh, {}), (Bytes{1, 0, 0, 0, 0xb8, 0x0b, 0, 0}));
    Bytes reply = answer_port_announcement(peers, mesh, port_bytes(2000));
    EXPECT_EQ(reply, (Bytes{2, 0, 0, 0, 0xd0, 0x07, 0, 0, 0xb8, 0x0b, 0, 0}));
    // The node's own ports and repeats add nothing.
    for (std::uint32_t port : {20000u, 20001u, 2000u})
        answer_port_announcement(peers, mesh, port_bytes(port));
    EXPECT_EQ(peers.size(), 3u);

    // At most eight known peers.
    for (std::uint32_t port = 5000; port < 5010; ++port) {
        answer_port_announcement(peers, mesh, port_bytes(port));
    }
    EXPECT_EQ(peers.size(), kMaxMeshPeers);
}

TEST(PortAnnouncement, Refusals) {
    const MeshSettings mesh{true, 20000, 20001};
    KnownPeers peers;
    EXPECT_EQ(failure_of([&] { answer_port_announcement(peers, mesh, port_bytes(1023)); }),
              "announced peer port range");
    EXPECT_EQ(failure_of([&] { answer_port_announcement(peers, mesh, port_bytes(65536)); }),
              "announced peer port range");
    EXPECT_EQ(failure_of([&] {
                  answer_port_announcement(peers, mesh, Bytes{1, 2});
              }),
              "truncated network payload");
    EXPECT_TRUE(peers.empty());
    // Outside mesh mode nothing is learnt and the answer is an empty list.
    EXPECT_EQ(answer_port_announcement(peers, MeshSettings{}, port_bytes(3000)),
              (Bytes{0, 0, 0, 0}));
    EXPECT_TRUE(peers.empty());
}

}  // namespace
}  // namespace vorn::net
