/*
 * Checks how a node learns peers from announced and advertised ports, how long a failing peer must
 * wait, and which peers are due. Ports travel as little-endian 32-bit words: an announcement is
 * empty or one port, and the reply is a count followed by the ports. Peers learnt this way land in
 * a KnownPeers map, whose slots each hold a backoff with a failure count, a next attempt time and
 * a parked flag. Parking marks an exchange in flight: it hides the peer from due_peers until a
 * later call sets a new time.
 */
#include <gtest/gtest.h>

#include <limits>

#include "net/known_peers.hpp"
#include "tests/support/failure.hpp"

namespace vorn::net {
namespace {

using test::failure_of;

// Lays the port out low byte first, so 2000 (0x07d0) becomes d0 07 00 00. Taking 32 bits lets a
// test send 65536, which no 16-bit port can hold.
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
    // The announced port is stored before the reply is built, so the sender finds 2000 in its own
    // answer, listed ahead of 3000 although it was learnt later.
    Bytes reply = answer_port_announcement(peers, mesh, port_bytes(2000));
    EXPECT_EQ(reply, (Bytes{2, 0, 0, 0, 0xd0, 0x07, 0, 0, 0xb8, 0x0b, 0, 0}));
    // The node's own ports and repeats add nothing.
    for (std::uint32_t port : {20000u, 20001u, 2000u})
        answer_port_announcement(peers, mesh, port_bytes(port));
    EXPECT_EQ(peers.size(), 3u);

    // At most eight known peers.
    for (std::uint32_t port = 5000; port < 5010; ++port) {
        // Three peers are known already, so 5000 to 5004 fill the map to eight. The five ports
        // after them are ignored without an error.
        answer_port_announcement(peers, mesh, port_bytes(port));
    }
    EXPECT_EQ(peers.size(), kMaxMeshPeers);
}

TEST(PortAnnouncement, Refusals) {
    const MeshSettings mesh{true, 20000, 20001};
    KnownPeers peers;
    EXPECT_EQ(failure_of([&] { answer_port_announcement(peers, mesh, port_bytes(1023)); }),
              "announced peer port range");
    // 65536 would turn into 0 if it were cut to 16 bits, so the range has to be judged on the full
    // word.
    EXPECT_EQ(failure_of([&] { answer_port_announcement(peers, mesh, port_bytes(65536)); }),
              "announced peer port range");
    // Two bytes are neither the empty question nor a whole four-byte port.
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

namespace vorn::net {
namespace {

using test::failure_of;

// Writes each value low byte first; the first value is the count that a reply starts with.
Bytes words(std::vector<std::uint32_t> values) {
    Bytes bytes;
    for (std::uint32_t value : values) {
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(std::uint8_t(value >> shift));
    }
    return bytes;
}

TEST(AdvertisedPorts, RepliesAreCheckedBeforeAnythingIsLearnt) {
    EXPECT_EQ(parse_advertised_ports(words({2, 3000, 65535})),
              (std::vector<std::uint16_t>{3000, 65535}));
    // Each reply breaks one rule. The nine-port reply carries all the ports it promises, so only
    // the limit on the count can refuse it.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {Bytes{0, 0}, "truncated network payload"},
        {words({2, 3000}), "truncated network payload"},
        {words({1, 3000, 3001}), "trailing network payload"},
        {words({9, 1, 2, 3, 4, 5, 6, 7, 8, 9}), "advertised peer limit"},
        {words({1, 1023}), "advertised port range"},
    };
    for (const auto& [reply, message] : cases) {
        EXPECT_EQ(failure_of([&] { parse_advertised_ports(reply); }), message);
    }
}

TEST(AdvertisedPorts, OnlyAMeshPeerOnLoopbackTeachesPorts) {
    const MeshSettings mesh{true, 20000, 20001};
    KnownPeers peers;
    // The node's own two ports are skipped and the answering peer itself is not added, which
    // leaves 3001 alone.
    learn_advertised_ports(peers, mesh, {"127.0.0.1", 3000, false}, {20000, 20001, 3001});
    EXPECT_EQ(peers.size(), 1u);
    EXPECT_TRUE(peers.contains(Endpoint{"127.0.0.1", 3001, false}));
    learn_advertised_ports(peers, mesh, {"127.0.0.2", 3000, false}, {3002});
    learn_advertised_ports(peers, MeshSettings{}, {"127.0.0.1", 3000, false}, {3003});
    EXPECT_EQ(peers.size(), 1u);

    // Zero means that no port is to be announced to this peer.
    EXPECT_EQ(announce_port_for(mesh, {"127.0.0.1", 3000, false}), 20000);
    EXPECT_EQ(announce_port_for(mesh, {"127.0.0.2", 3000, false}), 0);
    EXPECT_EQ(announce_port_for(MeshSettings{}, {"127.0.0.1", 3000, false}), 0);
}

TEST(PeerBackoffs, BackOffDoublesFromTwoSecondsToFiveMinutesAndSuccessRests) {
    PeerBackoff backoff;
    const std::vector<std::int64_t> waits = {2'000,  4'000,   8'000,   16'000,  32'000,
                                             64'000, 128'000, 256'000, 300'000, 300'000};
    for (std::int64_t wait : waits) {
        // The wait doubles per failure and is capped: the ninth would be 512,000 ms and becomes
        // 300,000. The count stops at nine, so the tenth failure leaves it unchanged.
        backoff.failed(0);
        EXPECT_EQ(backoff.next_attempt, wait);
    }
    EXPECT_EQ(backoff.failures, 9u);
    // A success clears the failures but still imposes a rest of 500 ms, here from 7 to 507.
    backoff.succeeded(7);
    EXPECT_EQ(backoff.failures, 0u);
    EXPECT_EQ(backoff.next_attempt, 507);
}

TEST(PeerBackoffs, AParkedPeerIsNeverDueAndKeepsTheWaitItOwes) {
    PeerBackoff backoff;
    backoff.failed(0);
    // Parking leaves the 2,000 ms owed from the failure in place, which is what rest_until
    // compares against below.
    backoff.park();
    EXPECT_FALSE(backoff.due(std::numeric_limits<std::int64_t>::max()));
    // Its reply was void: it is due again once the failure's wait has passed, not before.
    backoff.rest_until(700);
    EXPECT_FALSE(backoff.parked);
    EXPECT_EQ(backoff.next_attempt, 2'000);
    EXPECT_EQ(backoff.failures, 1u);
    // The later of the two times wins: 700 lost to the 2,000 owed, while 2,500 exceeds it.
    backoff.rest_until(2'500);
    EXPECT_EQ(backoff.next_attempt, 2'500);
    EXPECT_TRUE(backoff.due(2'500));
}

TEST(PeerSlots, DuePeersAreIdleAndPastTheirWait) {
    const Endpoint a{"127.0.0.1", 3000, false}, b{"127.0.0.1", 3001, false},
        c{"127.0.0.1", 3002, false};
    // Peer c becomes due at exactly 101: at 100 it is left out, at 101 it is in.
    KnownPeers peers{{a, {}}, {b, {}}, {c, PeerSlot{.backoff = {.next_attempt = 101}}}};
    peers.at(b).backoff.park();  // in flight
    EXPECT_EQ(due_peers(peers, 100), std::vector<Endpoint>{a});
    EXPECT_EQ(due_peers(peers, 101), (std::vector<Endpoint>{a, c}));
}

TEST(PeerSlots, ReconcilingFollowsTheStoreButKeepsPeersInFlight) {
    const Endpoint a{"10.0.0.1", 3000, false}, b{"10.0.0.2", 3000, false},
        c{"10.0.0.3", 3000, false}, d{"10.0.0.4", 3000, false};
    KnownPeers peers{{a, PeerSlot{.backoff = {.failures = 2}}}, {b, {}}, {c, {}}};
    // The store lists a and d, and the predicate reports c as in flight. So a stays, d is added, c
    // survives without being listed, and b, which has neither reason to stay, is dropped.
    reconcile_known_peers(peers, {a, d}, [&](const Endpoint& peer) { return peer == c; });
    EXPECT_EQ(peers.size(), 3u);
    EXPECT_EQ(peers.at(a).backoff.failures, 2u);  // an existing slot keeps its state
    EXPECT_TRUE(peers.contains(c));
    EXPECT_TRUE(peers.contains(d));
    EXPECT_FALSE(peers.contains(b));
}

}  // namespace
}  // namespace vorn::net
