#include "net/known_peers.hpp"

#include "core/byte_reader.hpp"
#include "core/byte_writer.hpp"
#include "core/errors.hpp"

namespace vorn::net {

Bytes answer_port_announcement(KnownPeers& peers, const MeshSettings& mesh, ByteSpan payload) {
    ByteWriter reply(4 + 4 * (kMaxMeshPeers + peers.size()));
    if (!mesh.active) {
        reply.put_u32(0);
        return std::move(reply).take();
    }
    if (!payload.empty()) {
        ByteReader reader(payload);
        require(reader.remaining() >= 4, "truncated network payload");
        std::uint32_t port = reader.u32();
        require(reader.remaining() == 0, "trailing network payload");
        require(port >= 1024 && port <= 65535, "announced peer port range");
        if (port != mesh.p2p_port && port != mesh.control_port && peers.size() < kMaxMeshPeers) {
            peers.try_emplace(Endpoint{"127.0.0.1", std::uint16_t(port), false});
        }
    }
    std::uint32_t local = 0;
    for (const auto& [peer, slot] : peers) local += peer.host == "127.0.0.1";
    reply.put_u32(local);
    for (const auto& [peer, slot] : peers) {
        if (peer.host == "127.0.0.1") reply.put_u32(peer.port);
    }
    return std::move(reply).take();
}

}  // namespace vorn::net
