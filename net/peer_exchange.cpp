/*
 * Carries out one exchange as a fixed sequence of requests through a Requester, collecting the
 * replies in a single ExchangeReplies. A refusal along the way is either absorbed into that result
 * or thrown on, and a throw discards the replies gathered before it. The overloads without a
 * Requester plug in the transport's.
 */
#include "net/peer_exchange.hpp"

#include <array>
#include <string_view>

#include "core/byte_writer.hpp"
#include "core/errors.hpp"
#include "net/frame_format.hpp"
#include "net/peer_list.hpp"
#include "net/transport.hpp"

namespace vorn::net {

namespace {

// Refusals by which a peer says it does not take part in discovery; it is still a peer.
constexpr std::array<std::string_view, 3> kDiscoveryRefusals = {
    "command not permitted on this endpoint", "peer discovery disabled", "unknown network command"};

Bytes announcement(std::uint16_t port) {
    if (port == 0) return {};
    ByteWriter writer(4);
    writer.put_u32(port);
    return std::move(writer).take();
}

// encode_peer_list applies the public policy and the port range here, so an unsuitable advertised
// endpoint throws before the request is sent, and run_peer_exchange does not tolerate that
// failure.
Bytes discovery_request(const std::optional<Endpoint>& advertised) {
    if (!advertised) return {};
    return encode_peer_list({*advertised});
}

bool is_busy_refusal(const Invalid& failure) {
    return failure.what() == kReadRateLimitRefusal;
}

Bytes request_blocks(const Requester& request, const Endpoint& peer, ByteSpan locator) {
    try {
        return request(peer, frame_format::kBlocksRequest, locator);
    } catch (const Invalid& failure) {
        if (is_busy_refusal(failure)) throw PeerBusy(failure.what());
        throw;
    }
}

Requester transport_requester() {
    return [](const Endpoint& peer, std::uint8_t command, ByteSpan payload) {
        return request(peer, command, payload);
    };
}

}  // namespace

ExchangeReplies run_peer_exchange(const ExchangeInputs& inputs, const Requester& request) {
    namespace command = frame_format;
    ExchangeReplies reply;
    // Blocks go first and outside any try: a busy peer ends the exchange here, before it is asked
    // for more.
    reply.blocks = request_blocks(request, inputs.peer, inputs.locator);
    try {
        reply.pool = request(inputs.peer, command::kPoolRequest, {});
    } catch (const Invalid& failure) {
        if (!is_busy_refusal(failure)) throw;
        reply.pool = Bytes(4, 0);  // a count of none
        reply.pool_refused = true;
    }
    // Here even a rate-limit refusal is a failure: outside a try, it ends the exchange.
    reply.addresses =
        request(inputs.peer, command::kPortAnnouncement, announcement(inputs.announce_port));
    if (inputs.discovery) {
        try {
            reply.discovery = request(inputs.peer, command::kDiscoveryRequest,
                                      discovery_request(inputs.advertised));
        } catch (const Invalid& failure) {
            // The whole text must match a listed refusal. The throw came before the assignment, so
            // a tolerated refusal leaves reply.discovery empty beside the three replies already
            // held.
            bool tolerated = false;
            for (std::string_view refusal : kDiscoveryRefusals) {
                tolerated = tolerated || failure.what() == refusal;
            }
            if (!tolerated) throw;
        }
    }
    return reply;
}

ExchangeReplies run_peer_exchange(const ExchangeInputs& inputs) {
    return run_peer_exchange(inputs, transport_requester());
}

ExchangeReplies run_blocks_request(const Endpoint& peer, ByteSpan locator,
                                   const Requester& request) {
    ExchangeReplies reply;
    reply.blocks = request_blocks(request, peer, locator);
    return reply;
}

ExchangeReplies run_blocks_request(const Endpoint& peer, ByteSpan locator) {
    return run_blocks_request(peer, locator, transport_requester());
}

}  // namespace vorn::net
