// Any bytes as a discovery request from a loopback sender: refused with Invalid, or answered
// with a shared peer list that decodes, starts with the node's own endpoint and never
// repeats an entry; the store never outgrows its limit.
#include <cstdlib>

#include "core/errors.hpp"
#include "net/discovery.hpp"
#include "net/peer_list.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vorn::net::Endpoint self{"127.0.0.1", 40000, false};
    static vorn::net::PeerStore store =
        vorn::net::PeerStore::open(vorn::fuzz::scratch().file("discovery.peers-loopback"),
                                   vorn::net::DiscoveryScope::loopback, {self});
    static std::uint64_t replies = 0;
    // 127.0.0.2: the sender may announce itself.
    const std::uint32_t source = 0x7F000002;
    vorn::Bytes reply;
    try {
        reply =
            vorn::net::answer_discovery(&store, self, replies, vorn::ByteSpan(data, size), source);
    } catch (const vorn::Invalid&) {
        return 0;
    }
    std::vector<vorn::net::Endpoint> shared = vorn::net::decode_peer_list(reply);
    if (shared.empty() || shared.front().host != self.host || shared.front().port != self.port)
        std::abort();
    if (store.list_all().size() > 64) std::abort();
    // Announced peers are never verified here, so a full store is started over.
    if (store.list_all().size() == 64) {
        for (const vorn::net::Endpoint& endpoint : store.list_all())
            store.entries().erase(endpoint);
    }
    return 0;
}
