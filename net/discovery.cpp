/*
 * Builds the answer to one discovery request: an announcement is checked and perhaps stored first,
 * then the verified list is rotated, cut, stripped of the node's own entry and encoded.
 */
#include "net/discovery.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "net/frame_format.hpp"
#include "net/peer_list.hpp"

namespace vorn::net {

Bytes answer_discovery(PeerStore* store, const Endpoint& advertised, std::uint64_t& replies,
                       ByteSpan payload, std::uint32_t source) {
    require(store != nullptr, "peer discovery disabled");
    if (!payload.empty()) {
        std::vector<Endpoint> announced = decode_peer_list(payload);
        require(announced.size() == 1, "one endpoint announcement required");
        // Whoever names another address than its own may be steering us towards a victim.
        if (ipv4_address(announced.front().host) == source) store->add(announced.front(), source);
    }

    std::vector<Endpoint> shared = store->list_verified();
    const std::uint64_t turn = replies++;
    if (!shared.empty()) {
        // With 20 verified peers, turn 3 moves the fourth entry to the front and turn 20 starts
        // over; the emptiness check keeps the modulo from dividing by zero.
        std::rotate(shared.begin(), shared.begin() + std::ptrdiff_t(turn % shared.size()),
                    shared.end());
    }
    shared.resize(std::min<std::size_t>(shared.size(), frame_format::kMaxSharedPeers - 1));
    // Runs after the cut, so a reply that drops the node's own entry carries one peer fewer.
    std::erase_if(shared, [&](const Endpoint& peer) {
        return peer.host == advertised.host && peer.port == advertised.port;
    });
    shared.insert(shared.begin(), advertised);
    return encode_peer_list(shared);
}

}  // namespace vorn::net
