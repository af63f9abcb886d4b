// Any bytes as a port announcement's payload to a node in mesh mode: refused with Invalid,
// or answered with the count and ports of at most eight known peers on 127.0.0.1, none of
// them the node's own.
#include <cstdlib>

#include "core/byte_reader.hpp"
#include "core/errors.hpp"
#include "net/known_peers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vorn::net::KnownPeers peers;
    const vorn::net::MeshSettings mesh{true, 40000, 40001};
    vorn::Bytes reply;
    try {
        reply = vorn::net::answer_port_announcement(peers, mesh, vorn::ByteSpan(data, size));
    } catch (const vorn::Invalid&) {
        return 0;
    }
    if (peers.size() > vorn::net::kMaxMeshPeers) std::abort();
    std::vector<std::uint16_t> ports = vorn::net::parse_advertised_ports(reply);
    for (std::uint16_t port : ports) {
        if (port == mesh.p2p_port || port == mesh.control_port) std::abort();
    }
    // A long run fills the mesh; starting over keeps the announcement path reachable.
    if (peers.size() == vorn::net::kMaxMeshPeers) peers.clear();
    return 0;
}
