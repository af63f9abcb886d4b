/*
 * Runs the peer exchange against a scripted requester instead of a socket, to fix the order of its
 * requests and what each failure does to it. The exchange sends B, P, A and, if discovery is on,
 * D, and gathers the replies in one ExchangeReplies. A failure is told apart by the command that
 * failed and by the text of its message, so the exact strings below matter.
 */
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "net/peer_exchange.hpp"
#include "net/peer_list.hpp"
#include "tests/support/failure.hpp"

namespace vorn::net {
namespace {

using test::failure_of;

// Answers each command with its own letter, or fails a chosen command with a message.
struct ScriptedPeer {
    // Zero matches none of the commands sent, so a default peer answers everything.
    std::uint8_t failing = 0;
    std::string failure;
    std::vector<std::pair<std::uint8_t, Bytes>> requests;

    // The returned function keeps a pointer to this object, which must outlive it. A request is
    // recorded before the failure is thrown, so a refused one still counts in `requests`.
    Requester requester() {
        return [this](const Endpoint&, std::uint8_t command, ByteSpan payload) {
            requests.emplace_back(command, Bytes(payload.begin(), payload.end()));
            if (command == failing) throw Invalid(failure);
            return Bytes{command};
        };
    }
};

const ExchangeInputs kInputs{
    {"127.0.0.1", 3000, false}, Bytes{1, 2}, 20000, true, Endpoint{"127.0.0.1", 20000, false}};

TEST(PeerExchange, AsksBlocksPoolPortsThenPeersInThatOrder) {
    ScriptedPeer peer;
    ExchangeReplies reply = run_peer_exchange(kInputs, peer.requester());
    EXPECT_EQ(reply.blocks, Bytes{'B'});
    EXPECT_EQ(reply.pool, Bytes{'P'});
    EXPECT_EQ(reply.addresses, Bytes{'A'});
    EXPECT_EQ(reply.discovery, Bytes{'D'});
    // Port 20000 (0x4e20) goes out low byte first, and the discovery request carries the node's
    // own endpoint as a list of one.
    const std::vector<std::pair<std::uint8_t, Bytes>> expected = {
        {'B', Bytes{1, 2}},
        {'P', Bytes{}},
        {'A', Bytes{0x20, 0x4e, 0, 0}},
        {'D', encode_peer_list({{"127.0.0.1", 20000, true}})}};
    EXPECT_EQ(peer.requests, expected);

    ExchangeInputs quiet = kInputs;
    quiet.announce_port = 0;
    quiet.discovery = false;
    ScriptedPeer second;
    EXPECT_TRUE(run_peer_exchange(quiet, second.requester()).discovery.empty());
    ASSERT_EQ(second.requests.size(), 3u);
    // With no port to announce, the A request is still sent, but with an empty payload.
    EXPECT_TRUE(second.requests[2].second.empty());
}

TEST(PeerExchange, APeerThatDoesNotDiscoverStillCompletesTheExchange) {
    // These three texts mean that the peer does not offer discovery. Only then is a failed D
    // request read as an empty reply.
    for (const char* refusal : {"command not permitted on this endpoint", "peer discovery disabled",
                                "unknown network command"}) {
        ScriptedPeer peer{'D', refusal};
        ExchangeReplies reply = run_peer_exchange(kInputs, peer.requester());
        EXPECT_TRUE(reply.discovery.empty());
        EXPECT_EQ(reply.blocks, Bytes{'B'});
    }
    ScriptedPeer broken{'D', "network closed or timed out"};
    EXPECT_EQ(failure_of([&] { run_peer_exchange(kInputs, broken.requester()); }),
              "network closed or timed out");
    // Any other request's failure ends the exchange at once.
    ScriptedPeer no_pool{'P', "peer discovery disabled"};
    EXPECT_EQ(failure_of([&] { run_peer_exchange(kInputs, no_pool.requester()); }),
              "peer discovery disabled");
    // The pool request is the second, so neither A nor D was sent after it failed.
    EXPECT_EQ(no_pool.requests.size(), 2u);
}

TEST(PeerExchange, ARefusalForWantOfCapacityIsBackPressure) {
    const std::string busy = "read request rate limit; retry later";
    ScriptedPeer no_blocks{'B', busy};
    // The busy message turns into PeerBusy, a type of its own, so a caller can tell an overloaded
    // peer from a broken one. Nothing is asked after the refused blocks request.
    EXPECT_THROW(run_peer_exchange(kInputs, no_blocks.requester()), PeerBusy);
    EXPECT_EQ(no_blocks.requests.size(), 1u);
    EXPECT_THROW(run_blocks_request(kInputs.peer, kInputs.locator, no_blocks.requester()),
                 PeerBusy);

    // Without its pool the exchange still brings the blocks and the rest.
    ScriptedPeer no_pool{'P', busy};
    ExchangeReplies reply = run_peer_exchange(kInputs, no_pool.requester());
    EXPECT_TRUE(reply.pool_refused);
    // Four zero bytes take the place of the missing pool reply, and `pool_refused` tells them from
    // a real answer.
    EXPECT_EQ(reply.pool, Bytes(4, 0));
    EXPECT_EQ(reply.blocks, Bytes{'B'});
    EXPECT_EQ(reply.discovery, Bytes{'D'});

    // Any other refusal of the blocks request is a failure.
    ScriptedPeer broken{'B', "no common genesis"};
    EXPECT_EQ(failure_of([&] { run_blocks_request(kInputs.peer, {}, broken.requester()); }),
              "no common genesis");
}

}  // namespace
}  // namespace vorn::net
