// Any bytes as a loopback peer store file: the store refuses it with Invalid, or loads
// verified entries in its scope, none of them the node itself; saving them writes a file
// that loads back to the same entries. The input is sealed with its checksum first, so the
// fuzzer explores the content rather than the checksum.
#include <cstdlib>

#include "core/digest.hpp"
#include "core/errors.hpp"
#include "net/peer_store.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = vorn::fuzz::scratch().file("chain.peers-loopback");
    const vorn::net::Endpoint self{"127.0.0.1", 40000, false};
    vorn::Bytes file(data, data + size);
    const vorn::Hash512 checksum = vorn::sha3_512(file);
    file.insert(file.end(), checksum.begin(), checksum.end());
    vorn::fuzz::write_file(path, file);
    std::vector<vorn::net::Endpoint> loaded;
    try {
        vorn::net::PeerStore store =
            vorn::net::PeerStore::open(path, vorn::net::DiscoveryScope::loopback, {self});
        loaded = store.list_verified();
        if (loaded != store.list_all() || loaded.size() > 64) std::abort();
        for (const vorn::net::Endpoint& endpoint : loaded) {
            if (endpoint.host == self.host && endpoint.port == self.port) std::abort();
            if (!vorn::net::in_discovery_scope(endpoint, vorn::net::DiscoveryScope::loopback))
                std::abort();
        }
        store.save();
    } catch (const vorn::Invalid&) {
        return 0;
    }
    vorn::net::PeerStore again =
        vorn::net::PeerStore::open(path, vorn::net::DiscoveryScope::loopback, {self});
    if (again.list_verified() != loaded) std::abort();
    return 0;
}
