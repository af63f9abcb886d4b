#include "net/peer_store.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/byte_reader.hpp"
#include "core/byte_writer.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/genesis.hpp"
#include "core/network_profile.hpp"
#include "net/peer_backoff.hpp"
#include "net/peer_list.hpp"
#include "net/peer_store_format.hpp"
#include "platform/files.hpp"
#include "storage/private_file.hpp"

namespace vorn::net {

namespace format = peer_store_format;

namespace {

// Only unverified strangers are dropped; this many failures in a row is enough to tell.
constexpr std::uint32_t kFailuresBeforeRemoval = 3;
// One operator's /16 must not fill the candidates of a public node.
constexpr std::size_t kMaxDiscoveredPerSlash16 = 4;

Hash512 genesis_identity() {
    return block_id(genesis_block(kProfile.network).header);
}

std::uint32_t slash16(const std::string& host) {
    return ipv4_address(host) >> 16;
}

}  // namespace

PeerStore::PeerStore(std::string path, DiscoveryScope scope, std::vector<Endpoint> self)
    : path_(std::move(path)), scope_(scope), self_(std::move(self)) {}

PeerStore PeerStore::open(std::string path, DiscoveryScope scope, std::vector<Endpoint> self) {
    require(static_cast<std::uint8_t>(scope) <= 2, "peer store scope");
    PeerStore store(std::move(path), scope, std::move(self));
    if (platform::entry_exists(platform::native_path(store.path_))) {
        store.load(read_whole_file(store.path_, format::kReadLimit));
    }
    return store;
}

void PeerStore::load(ByteSpan file) {
    const std::size_t n = file.size();
    require(n > format::kHeaderBytes + format::kChecksumBytes - 1, "peer store size");
    ByteSpan content = file.first(n - format::kChecksumBytes);
    Hash512 checksum = sha3_512(content);
    require(std::equal(checksum.begin(), checksum.end(), file.begin() + content.size()),
            "peer store checksum");

    ByteReader reader(content);
    require(reader.fixed<4>() == format::kMagic && reader.bytes(1)[0] == format::kVersion,
            "peer store format");
    require(reader.u32() == kProfile.network, "peer store network");
    require(reader.u32() == static_cast<std::uint32_t>(scope_), "peer store scope mismatch");
    require(reader.fixed<64>() == genesis_identity(), "peer store genesis");
    const std::uint32_t count = reader.u32();
    require(count <= format::kMaxEntries && reader.remaining() == kPeerEntryBytes * count,
            "peer store count or size");

    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t address = reader.u32();
        const std::uint32_t port = reader.u32();
        require(port >= 1024 && port <= 65535, "peer store port");
        Endpoint endpoint{format_ipv4(address), std::uint16_t(port),
                          scope_ == DiscoveryScope::public_network};
        require(in_discovery_scope(endpoint, scope_), "peer store address scope");
        if (is_self(endpoint)) continue;
        require(!entries_.contains(endpoint), "duplicate peer store entry");
        entries_.emplace(std::move(endpoint), PeerEntry{.verified = true});
    }
}

Endpoint PeerStore::in_store_form(Endpoint endpoint) const {
    endpoint.public_ok = scope_ == DiscoveryScope::public_network;
    return endpoint;
}

bool PeerStore::is_self(const Endpoint& endpoint) const {
    return std::any_of(self_.begin(), self_.end(), [&](const Endpoint& own) {
        return own.host == endpoint.host && own.port == endpoint.port;
    });
}

PeerEntry& PeerStore::entry(const Endpoint& endpoint) {
    return entries_.at(in_store_form(endpoint));
}

bool PeerStore::add(Endpoint endpoint, bool configured) {
    endpoint = in_store_form(std::move(endpoint));
    if (!in_discovery_scope(endpoint, scope_) || is_self(endpoint)) return false;
    if (entries_.contains(endpoint) || entries_.size() >= format::kMaxEntries) return false;
    if (scope_ == DiscoveryScope::public_network && !configured) {
        const std::uint32_t network = slash16(endpoint.host);
        auto same = std::count_if(entries_.begin(), entries_.end(), [&](const auto& stored) {
            return slash16(stored.first.host) == network;
        });
        if (std::size_t(same) >= kMaxDiscoveredPerSlash16) return false;
    }
    entries_.emplace(std::move(endpoint), PeerEntry{.configured = configured});
    return true;
}

void PeerStore::record_success(const Endpoint& endpoint, std::int64_t now_ms) {
    PeerEntry& peer = entry(endpoint);
    const bool newly_verified = !peer.verified;
    peer.failures = 0;
    peer.next_attempt = now_ms + kRestAfterSuccessMs;
    peer.verified = true;
    if (newly_verified) save();
}

void PeerStore::record_failure(const Endpoint& endpoint, std::int64_t now_ms) {
    auto stored = entries_.find(in_store_form(endpoint));
    if (stored == entries_.end()) throw std::out_of_range("peer store entry");
    PeerEntry& peer = stored->second;
    peer.failures = one_more_failure(peer.failures);
    peer.next_attempt = now_ms + failure_wait_ms(peer.failures);
    if (!peer.verified && !peer.configured && peer.failures >= kFailuresBeforeRemoval) {
        entries_.erase(stored);
    }
}

bool PeerStore::contains(const Endpoint& endpoint) const {
    return entries_.contains(in_store_form(endpoint));
}

std::vector<Endpoint> PeerStore::list_all() const {
    std::vector<Endpoint> endpoints;
    for (const auto& [endpoint, peer] : entries_) endpoints.push_back(endpoint);
    return endpoints;
}

std::vector<Endpoint> PeerStore::list_verified() const {
    std::vector<Endpoint> endpoints;
    for (const auto& [endpoint, peer] : entries_) {
        if (peer.verified) endpoints.push_back(endpoint);
    }
    return endpoints;
}

std::size_t PeerStore::verified_count() const {
    return std::size_t(std::count_if(entries_.begin(), entries_.end(),
                                     [](const auto& stored) { return stored.second.verified; }));
}

void PeerStore::save() const {
    const std::vector<Endpoint> verified = list_verified();
    ByteWriter writer(format::kHeaderBytes + kPeerEntryBytes * verified.size() +
                      format::kChecksumBytes);
    writer.put_bytes(format::kMagic);
    writer.put_bytes(Bytes{format::kVersion});
    writer.put_u32(kProfile.network);
    writer.put_u32(static_cast<std::uint32_t>(scope_));
    writer.put_bytes(genesis_identity());
    writer.put_u32(std::uint32_t(verified.size()));
    for (const Endpoint& endpoint : verified) put_peer_entry(writer, endpoint);
    Bytes bytes = std::move(writer).take();
    Hash512 checksum = sha3_512(bytes);
    bytes.insert(bytes.end(), checksum.begin(), checksum.end());
    try {
        replace_file_atomically(path_, bytes);
    } catch (const std::exception& failure) {
        throw PeerStorageFailure(std::string("peer store write failed: ") + failure.what());
    }
}

std::string peer_store_path(const std::string& chain_path, DiscoveryScope scope) {
    switch (scope) {
        case DiscoveryScope::loopback:
            return chain_path + ".peers-loopback";
        case DiscoveryScope::lan:
            return chain_path + ".peers-lan";
        case DiscoveryScope::public_network:
            break;
    }
    return chain_path + ".peers-public";
}

}  // namespace vorn::net
