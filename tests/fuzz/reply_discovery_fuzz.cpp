// Any bytes as a shared peer list (a `D` reply): refused with Invalid, or at most sixteen
// distinct public-policy endpoints that encode back to the same bytes.
#include <cstdlib>

#include "core/errors.hpp"
#include "net/peer_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<vorn::net::Endpoint> endpoints;
    try {
        endpoints = vorn::net::decode_peer_list(vorn::ByteSpan(data, size));
    } catch (const vorn::Invalid&) {
        return 0;
    }
    if (endpoints.size() > vorn::net::frame_format::kMaxSharedPeers) std::abort();
    if (vorn::net::encode_peer_list(endpoints) != vorn::Bytes(data, data + size)) std::abort();
    return 0;
}
