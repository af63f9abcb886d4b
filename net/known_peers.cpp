/*
 * Maintains the caller's table of known peers and exchanges loopback ports with other nodes on the
 * same machine. Ports come in through an announcement or an advertised list, and both paths end in
 * learn_mesh_port. due_peers picks the entries whose back-off allows another attempt, and
 * reconcile_known_peers brings the table in line with a stored list.
 */
#include "net/known_peers.hpp"

#include <algorithm>
#include <set>

#include "core/byte_reader.hpp"
#include "core/byte_writer.hpp"
#include "core/errors.hpp"
#include "net/frame_format.hpp"

namespace vorn::net {

namespace {

bool is_own_port(const MeshSettings& mesh, std::uint32_t port) {
    return port == mesh.p2p_port || port == mesh.control_port;
}

// The limit counts every entry, not just loopback ones, and a new port is dropped silently once it
// is reached. A port already known keeps its slot, back-off included.
void learn_mesh_port(KnownPeers& peers, const MeshSettings& mesh, std::uint32_t port) {
    if (!is_own_port(mesh, port) && peers.size() < kMaxMeshPeers) {
        peers.try_emplace(Endpoint{"127.0.0.1", std::uint16_t(port), false});
    }
}

}  // namespace

std::uint16_t announce_port_for(const MeshSettings& mesh, const Endpoint& peer) {
    return mesh.active && peer.host == "127.0.0.1" ? mesh.p2p_port : 0;
}

Bytes answer_port_announcement(KnownPeers& peers, const MeshSettings& mesh, ByteSpan payload) {
    // Sized before the announcement is learned, which can add one entry; the kMaxMeshPeers extra
    // places cover it.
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
        // Must come before learning, which narrows the port to 16 bits: 70000 would turn into
        // 4464.
        require(is_node_port(port), "announced peer port range");
        learn_mesh_port(peers, mesh, port);
    }
    std::uint32_t local = 0;
    // The count goes out ahead of the ports, so the table is walked twice with the same host test.
    for (const auto& [peer, slot] : peers) local += peer.host == "127.0.0.1";
    reply.put_u32(local);
    for (const auto& [peer, slot] : peers) {
        if (peer.host == "127.0.0.1") reply.put_u32(peer.port);
    }
    return std::move(reply).take();
}

std::vector<std::uint16_t> parse_advertised_ports(ByteSpan reply) {
    ByteReader reader(reply);
    require(reader.remaining() >= 4, "truncated network payload");
    const std::uint32_t count = reader.u32();
    require(count <= frame_format::kMaxAnnouncedPorts, "advertised peer limit");
    std::vector<std::uint16_t> ports;
    for (std::uint32_t i = 0; i < count; ++i) {
        require(reader.remaining() >= 4, "truncated network payload");
        const std::uint32_t port = reader.u32();
        require(is_node_port(port), "advertised port range");
        ports.push_back(std::uint16_t(port));
    }
    // The count must account for the whole reply: a count of 2 needs exactly 12 bytes.
    require(reader.remaining() == 0, "trailing network payload");
    return ports;
}

void learn_advertised_ports(KnownPeers& peers, const MeshSettings& mesh, const Endpoint& from,
                            const std::vector<std::uint16_t>& ports) {
    if (!mesh.active || from.host != "127.0.0.1") return;
    for (std::uint16_t port : ports) learn_mesh_port(peers, mesh, port);
}

std::vector<Endpoint> due_peers(const KnownPeers& peers, std::int64_t now_ms) {
    std::vector<Endpoint> due;
    for (const auto& [peer, slot] : peers) {
        if (slot.backoff.due(now_ms)) due.push_back(peer);
    }
    return due;
}

void reconcile_known_peers(KnownPeers& peers, const std::vector<Endpoint>& stored,
                           const InFlight& in_flight) {
    for (const Endpoint& peer : stored) peers.try_emplace(peer);
    const std::set<Endpoint> kept(stored.begin(), stored.end());
    // A peer missing from the stored list stays while it is in flight; a later call removes it
    // once that has ended.
    std::erase_if(peers, [&](const auto& known) {
        return !kept.contains(known.first) && !in_flight(known.first);
    });
}

}  // namespace vorn::net
