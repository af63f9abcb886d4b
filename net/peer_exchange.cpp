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

Bytes discovery_request(const std::optional<Endpoint>& advertised) {
    if (!advertised) return {};
    return encode_peer_list({*advertised});
}

}  // namespace

SyncReply run_peer_exchange(const ExchangeInputs& inputs, const Requester& request) {
    namespace command = frame_format;
    SyncReply reply;
    reply.blocks = request(inputs.peer, command::kBlocksRequest, inputs.locator);
    reply.pool = request(inputs.peer, command::kPoolRequest, {});
    reply.addresses =
        request(inputs.peer, command::kPortAnnouncement, announcement(inputs.announce_port));
    if (inputs.discovery) {
        try {
            reply.discovery = request(inputs.peer, command::kDiscoveryRequest,
                                      discovery_request(inputs.advertised));
        } catch (const Invalid& failure) {
            bool tolerated = false;
            for (std::string_view refusal : kDiscoveryRefusals) {
                tolerated = tolerated || failure.what() == refusal;
            }
            if (!tolerated) throw;
        }
    }
    return reply;
}

SyncReply run_peer_exchange(const ExchangeInputs& inputs) {
    return run_peer_exchange(inputs,
                             [](const Endpoint& peer, std::uint8_t command, ByteSpan payload) {
                                 return request(peer, command, payload);
                             });
}

}  // namespace vorn::net
