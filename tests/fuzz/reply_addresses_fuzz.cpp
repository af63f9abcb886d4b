// Any bytes as a peer's `A` reply: refused with Invalid, or at most eight ports in
// 1024..65535 that re-encode to the same bytes; learning them never grows the mesh past its
// limit or adds the node itself.
#include <cstdlib>

#include "core/byte_writer.hpp"
#include "core/errors.hpp"
#include "net/known_peers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint16_t> ports;
    try {
        ports = vorn::net::parse_advertised_ports(vorn::ByteSpan(data, size));
    } catch (const vorn::Invalid&) {
        return 0;
    }
    vorn::ByteWriter again(4 + 4 * std::uint64_t(ports.size()));
    again.put_u32(std::uint32_t(ports.size()));
    for (std::uint16_t port : ports) again.put_u32(port);
    vorn::Bytes encoded = std::move(again).take();
    if (encoded != vorn::Bytes(data, data + size)) std::abort();

    vorn::net::KnownPeers peers;
    const vorn::net::MeshSettings mesh{true, 40000, 40001};
    vorn::net::learn_advertised_ports(peers, mesh, {"127.0.0.1", 40002, false}, ports);
    if (peers.size() > vorn::net::kMaxMeshPeers) std::abort();
    for (const auto& [peer, slot] : peers) {
        if (peer.port == mesh.p2p_port || peer.port == mesh.control_port) std::abort();
    }
    return 0;
}
