/*
 * Tests the decision whether a newly connected source is let in, and whether a full listener
 * should make it wait instead. The decision is a function of the policy, the listener, the source
 * address and the list of active connections, so each test only builds those values and opens no
 * socket. Source rules, total capacity and per-source limits are exercised in turn, with the other
 * rules kept satisfied so that one alone decides.
 */
#include "net/admission.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vorn::net {
namespace {

std::uint32_t ip(const char* text) {
    return ipv4_address(text);
}

// By default nothing else is connected and the peer listener is asked, so a plain call tests the
// source rule alone.
bool admitted(const AdmissionPolicy& policy, const char* source,
              const std::vector<ActiveConnection>& active = {},
              Listener listener = Listener::peer) {
    return admit_inbound(policy, listener, ip(source), active);
}

// Three modes are covered: a private node, a public one with configured peers only, and a public
// one with discovery.
TEST(Admission, SourceRuleFollowsTheNodeMode) {
    AdmissionPolicy private_node{.bind_host = "127.0.0.1", .peer_port = 9333};
    for (const char* source : {"127.0.0.1", "127.9.9.9", "10.1.2.3", "172.16.0.1", "192.168.7.7"}) {
        EXPECT_TRUE(admitted(private_node, source)) << source;
    }
    for (const char* source : {"8.8.8.8", "172.32.0.1", "100.64.0.1"}) {
        EXPECT_FALSE(admitted(private_node, source)) << source;
    }

    // Public without discovery: the configured peers, by number, and loopback only.
    AdmissionPolicy configured{
        .public_network = true,
        .configured_peers = {{"8.8.8.8", 9000, true}, {"10.0.0.9", 9333, false}},
        .bind_host = "10.0.0.1",
        .peer_port = 9333,
        .scope = DiscoveryScope::public_network};
    EXPECT_TRUE(admitted(configured, "8.8.8.8"));
    // A configured peer is admitted even when its address is private and the network is public.
    EXPECT_TRUE(admitted(configured, "10.0.0.9"));
    EXPECT_TRUE(admitted(configured, "127.0.0.1"));
    EXPECT_FALSE(admitted(configured, "8.8.4.4"));
    // Without discovery the node's own bind address gets no exception, unlike in the next mode.
    EXPECT_FALSE(admitted(configured, "10.0.0.1"));

    // Public with discovery: the node's own bind address, or a peer of its scope.
    AdmissionPolicy discovering = configured;
    discovering.discovery = true;
    discovering.configured_peers.clear();
    EXPECT_TRUE(admitted(discovering, "10.0.0.1"));
    EXPECT_TRUE(admitted(discovering, "8.8.4.4"));
    EXPECT_TRUE(admitted(discovering, "127.0.0.1"));
    EXPECT_FALSE(admitted(discovering, "10.0.0.9"));
    EXPECT_FALSE(admitted(discovering, "100.64.0.1"));
    EXPECT_FALSE(admitted(discovering, "224.0.0.1"));
    discovering.peer_port = 80;  // no peer of any scope listens below 1024
    EXPECT_FALSE(admitted(discovering, "8.8.4.4"));

    // The control listener listens on loopback only and takes every source.
    EXPECT_TRUE(admitted(private_node, "8.8.8.8", {}, Listener::control));
}

// The peer listener holds eight connections and the control listener two, counted apart, so a
// crowd on one cannot shut out the other.
TEST(Admission, CapacityCountsOnlyTheSameListener) {
    AdmissionPolicy policy{.bind_host = "127.0.0.1", .peer_port = 9333};
    // Seven of eight are taken, so one more fits; the eighth entry added below fills the listener.
    std::vector<ActiveConnection> peers(7, {Listener::peer, ip("127.0.0.1")});
    EXPECT_TRUE(admitted(policy, "127.0.0.1", peers));
    peers.push_back({Listener::peer, ip("127.0.0.1")});
    EXPECT_FALSE(admitted(policy, "127.0.0.1", peers));
    EXPECT_TRUE(admitted(policy, "127.0.0.1", peers, Listener::control));

    // One of two control places is taken here, so the next is admitted and the one after it
    // refused.
    std::vector<ActiveConnection> controls = {{Listener::control, ip("127.0.0.1")}};
    EXPECT_TRUE(admitted(policy, "127.0.0.1", controls, Listener::control));
    controls.push_back({Listener::control, ip("127.0.0.1")});
    EXPECT_FALSE(admitted(policy, "127.0.0.1", controls, Listener::control));
    EXPECT_TRUE(admitted(policy, "127.0.0.1", controls));
}

// With discovery on, one source may hold two peer connections and one /24 subnet four.
TEST(Admission, PerSourceLimitsApplyOnlyWithDiscovery) {
    AdmissionPolicy policy{.discovery = true,
                           .bind_host = "10.0.0.1",
                           .peer_port = 9333,
                           .scope = DiscoveryScope::lan};
    // Only one of these counts toward the source's limit of two, because the other is on the
    // control listener.
    std::vector<ActiveConnection> one = {{Listener::peer, ip("10.0.0.5")},
                                         {Listener::control, ip("10.0.0.5")}};
    EXPECT_TRUE(admitted(policy, "10.0.0.5", one));
    std::vector<ActiveConnection> two = {{Listener::peer, ip("10.0.0.5")},
                                         {Listener::peer, ip("10.0.0.5")}};
    EXPECT_FALSE(admitted(policy, "10.0.0.5", two));
    EXPECT_TRUE(admitted(policy, "10.0.1.5", two));

    // Three different sources keep the per-source limit out of play, so only the subnet count can
    // decide.
    std::vector<ActiveConnection> subnet = {{Listener::peer, ip("10.0.0.5")},
                                            {Listener::peer, ip("10.0.0.6")},
                                            {Listener::peer, ip("10.0.0.7")}};
    EXPECT_TRUE(admitted(policy, "10.0.0.8", subnet));
    subnet.push_back({Listener::peer, ip("10.0.0.200")});
    EXPECT_FALSE(admitted(policy, "10.0.0.8", subnet));
    EXPECT_TRUE(admitted(policy, "10.0.1.8", subnet));

    // The same crowd from one source is fine when strangers cannot connect.
    policy.discovery = false;
    // Two and four connections are both below the capacity of eight, the only count that still
    // applies.
    EXPECT_TRUE(admitted(policy, "10.0.0.5", two));
    EXPECT_TRUE(admitted(policy, "10.0.0.8", subnet));
}

// Deferral needs two things at once: the listener is full, and at least one of its own connections
// is writing a reply.
TEST(Admission, FullListenerDefersOnlyWhileOneOfItsRepliesIsBeingWritten) {
    const std::uint32_t source = ip("127.0.0.1");
    ActiveConnection reading{Listener::control, source};
    // The third field marks a connection whose reply is being written; left out, it means the
    // request is still being read.
    ActiveConnection replying{Listener::control, source, true};
    ActiveConnection peer_replying{Listener::peer, source, true};
    struct Case {
        const char* name;
        std::vector<ActiveConnection> active;
        bool deferred;
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"room left, one replying", {replying}, false},
        {"full, both still being read", {reading, reading}, false},
        {"full, one replying", {reading, replying}, true},
        {"full, both replying", {replying, replying}, true},
        {"full, the reply belongs to the other listener", {reading, reading, peer_replying}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(admission_deferred(Listener::control, c.active), c.deferred) << c.name;
    }

    // The same rule at the peer listener's limit: seven being read and one replying make eight.
    // Removing the replying one leaves room, so there is nothing to wait for.
    std::vector<ActiveConnection> peers(7, {Listener::peer, source});
    peers.push_back(peer_replying);
    EXPECT_TRUE(admission_deferred(Listener::peer, peers));
    peers.pop_back();
    EXPECT_FALSE(admission_deferred(Listener::peer, peers)) << "seven of eight leave room";
}

}  // namespace
}  // namespace vorn::net
