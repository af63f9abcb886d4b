/*
 * Checks how a node answers peer discovery requests, using a PeerStore whose file sits in a
 * temporary directory. The fixture passes a payload and a source address to answer_discovery, then
 * decodes the reply into endpoints for comparison. The store and the reply counter persist between
 * calls within one test, so earlier calls decide what a later reply must hold.
 */
#include <gtest/gtest.h>

#include "net/discovery.hpp"
#include "net/peer_list.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temporary_directory.hpp"

namespace vorn::net {
namespace {

using test::failure_of;

const Endpoint kAdvertised{"10.0.0.2", 5000, false};

class Discovery : public ::testing::Test {
protected:
    Bytes answer(ByteSpan payload = {}, std::uint32_t source = 0x0a000063) {
        return answer_discovery(&store_, kAdvertised, replies_, payload, source);
    }
    std::vector<Endpoint> shared(ByteSpan payload = {}, std::uint32_t source = 0x0a000063) {
        return decode_peer_list(answer(payload, source));
    }
    static Endpoint peer(int host, std::uint16_t port = 4000) {
        return {"10.0.1." + std::to_string(host), port, false};
    }
    // Endpoint equality includes public_ok, so expected values need the flag that decoding sets.
    static Endpoint on_wire(Endpoint endpoint) {
        endpoint.public_ok = true;  // as every decoded list entry
        return endpoint;
    }

    test::TemporaryDirectory dir_;
    // Declared after dir_, so the directory exists before the store opens its file and is
    // destroyed after the store.
    PeerStore store_ =
        PeerStore::open(dir_.file("chain.peers-lan"), DiscoveryScope::lan, {kAdvertised});
    std::uint64_t replies_ = 0;
};

TEST_F(Discovery, RepliesStartWithTheNodeAndRotateThroughFifteenVerifiedPeers) {
    std::vector<Endpoint> verified;
    for (int host = 10; host < 30; ++host) {
        store_.add(peer(host), 0x0A00'0000u + std::uint32_t(host));
        store_.record_success(peer(host), 0);
        verified.push_back(on_wire(peer(host)));
    }
    for (std::size_t turn = 0; turn < 3; ++turn) {
        std::vector<Endpoint> expected = {on_wire(kAdvertised)};
        // Turn 0 expects hosts 10 to 24 and turn 1 hosts 11 to 25: the window moves on by one peer
        // per reply.
        for (std::size_t i = 0; i < 15; ++i) expected.push_back(verified[(turn + i) % 20]);
        EXPECT_EQ(shared(), expected) << "turn " << turn;
    }
}

TEST_F(Discovery, AnnouncementsAreStoredOnlyFromTheirOwnAddressAndSharedOnlyOnceVerified) {
    const Endpoint announced{"10.0.0.5", 4000, false};
    const Bytes announcement = encode_peer_list({on_wire(announced)});
    EXPECT_EQ(shared(announcement, 0x0a000006), std::vector<Endpoint>{on_wire(kAdvertised)});
    EXPECT_FALSE(store_.contains(announced));

    EXPECT_EQ(shared(announcement, 0x0a000005), std::vector<Endpoint>{on_wire(kAdvertised)});
    EXPECT_TRUE(store_.contains(announced));
    store_.record_success(announced, 0);
    EXPECT_EQ(shared(), (std::vector<Endpoint>{on_wire(kAdvertised), on_wire(announced)}));

    // Announcing its own address on port after port, one sender places eight peers at most.
    for (std::uint16_t port = 4001; port < 4020; ++port) {
        shared(encode_peer_list({on_wire({"10.0.0.5", port, false})}), 0x0a000005);
    }
    // Twenty ports were announced, 4000 to 4019; those beyond the eighth are dropped without an
    // error.
    EXPECT_EQ(store_.list_all().size(), 8u);
}

TEST_F(Discovery, Refusals) {
    EXPECT_EQ(failure_of([&] {
                  answer(encode_peer_list({on_wire(peer(1)), on_wire(peer(2))}));
              }),
              "one endpoint announcement required");
    // The count says one entry, but no entry follows it.
    EXPECT_EQ(failure_of([&] { answer(Bytes{1, 0, 0, 0}); }), "peer list count or size");
    EXPECT_EQ(failure_of([&] { answer_discovery(nullptr, kAdvertised, replies_, {}, 0x0a000063); }),
              "peer discovery disabled");
}

}  // namespace
}  // namespace vorn::net
