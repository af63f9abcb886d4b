/*
 * Keeps the candidate peers in one map keyed by endpoint and mirrors its verified part to a file.
 * open builds the store and has load fill it; afterwards candidates enter through add or
 * add_configured, and exchange outcomes come back through record_success and record_failure, which
 * move the back-off and decide when an entry becomes verified or is dropped. Back-offs, sources,
 * configured marks and the scheduling sequence are not written, so they start afresh with each
 * process.
 */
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
#include "storage/checksummed_file.hpp"
#include "storage/private_file.hpp"

namespace vorn::net {

namespace format = peer_store_format;

namespace {

// An unverified stranger has shown nothing: this many failures in a row is enough to tell.
constexpr std::uint32_t kFailuresBeforeRemoval = 3;
// A verified peer that stopped answering goes too, or a store once filled by one party
// would be retried for ever after it left; but only after failing for a while (2 + 4 + 8 +
// 16 s of back-off between five attempts) and while some other peer answers, so a short
// restart or an outage of this node's own network costs nothing.
constexpr std::uint32_t kFailuresBeforeEvictingVerified = 5;
constexpr std::int64_t kMinFailingSpanMs = 30'000;
// One operator's /16 must not fill the candidates of a public node.
constexpr std::size_t kMaxDiscoveredPerSlash16 = 4;
// Nor one address those of any node: it takes eight to fill the store.
constexpr std::size_t kMaxPlacedPerSource = format::kMaxEntries / 8;

std::uint32_t slash16(const std::string& host) {
    return ipv4_address(host) >> 16;
}

}  // namespace

PeerStore::PeerStore(std::string path, DiscoveryScope scope, std::vector<Endpoint> self)
    : path_(std::move(path)), scope_(scope), self_(std::move(self)) {}

PeerStore PeerStore::open(std::string path, DiscoveryScope scope, std::vector<Endpoint> self) {
    require(static_cast<std::uint8_t>(scope) <= 2, "peer store scope");
    PeerStore store(std::move(path), scope, std::move(self));
    // No file means an empty store, but a file that is there and fails a check in load fails open
    // as a whole; it is not replaced by an empty store.
    if (platform::entry_exists(platform::native_path(store.path_))) {
        store.load(read_whole_file(store.path_, format::kReadLimit));
    }
    return store;
}

void PeerStore::load(ByteSpan file) {
    const std::size_t n = file.size();
    // The same as at least header plus checksum, so the smallest file accepted is one with a count
    // of 0.
    require(n > format::kHeaderBytes + kFileChecksumBytes - 1, "peer store size");
    // The checksum is verified before a single field is parsed, so the failures further down
    // concern a file that was written whole but does not fit this node or this format.
    const std::optional<ByteSpan> checked = checksummed_content(file);
    require(checked.has_value(), "peer store checksum");
    const ByteSpan content = *checked;

    ByteReader reader(content);
    require(reader.fixed<4>() == format::kMagic && reader.bytes(1)[0] == format::kVersion,
            "peer store format");
    require(reader.u32() == kProfile.network, "peer store network");
    require(reader.u32() == static_cast<std::uint32_t>(scope_), "peer store scope mismatch");
    require(reader.fixed<64>() == genesis_id(kProfile.network), "peer store genesis");
    const std::uint32_t count = reader.u32();
    // As in decode_peer_list, the count is capped first and must then account for exactly the
    // bytes left.
    require(count <= format::kMaxEntries && reader.remaining() == kPeerEntryBytes * count,
            "peer store count or size");

    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t address = reader.u32();
        const std::uint32_t port = reader.u32();
        require(is_node_port(port), "peer store port");
        Endpoint endpoint{format_ipv4(address), std::uint16_t(port),
                          scope_ == DiscoveryScope::public_network};
        require(in_discovery_scope(endpoint, scope_), "peer store address scope");
        // Own endpoints are skipped after the scope check but before the duplicate check: one
        // outside the scope still fails the load, while one listed twice does not.
        if (is_self(endpoint)) continue;
        require(!entries_.contains(endpoint), "duplicate peer store entry");
        // save writes verified peers alone, so a loaded one starts verified. Its back-off is the
        // default, with no failures and next_attempt 0, which makes it due at once.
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

// Throws std::out_of_range when the endpoint is not stored, so record_success must be called for a
// peer the store still holds.
PeerEntry& PeerStore::entry(const Endpoint& endpoint) {
    return entries_.at(in_store_form(endpoint));
}

bool PeerStore::admissible(const Endpoint& endpoint) const {
    return in_discovery_scope(endpoint, scope_) && !is_self(endpoint);
}

bool PeerStore::add(Endpoint endpoint, std::uint32_t source) {
    endpoint = in_store_form(std::move(endpoint));
    if (!admissible(endpoint)) return false;
    if (entries_.contains(endpoint) || entries_.size() >= format::kMaxEntries) return false;
    // Entries without a source compare unequal to any address and so never count here. A peer that
    // has since become verified still counts against whoever told of it.
    auto placed_by_source =
        std::count_if(entries_.begin(), entries_.end(),
                      [&](const auto& stored) { return stored.second.source == source; });
    if (std::size_t(placed_by_source) >= kMaxPlacedPerSource) return false;
    if (scope_ == DiscoveryScope::public_network) {
        const std::uint32_t network = slash16(endpoint.host);
        // Every stored peer of the /16 counts, whichever way it came in; the entry about to be
        // added would be one more, hence the comparison with >=.
        auto same = std::count_if(entries_.begin(), entries_.end(), [&](const auto& stored) {
            return slash16(stored.first.host) == network;
        });
        if (std::size_t(same) >= kMaxDiscoveredPerSlash16) return false;
    }
    entries_.emplace(std::move(endpoint), PeerEntry{.source = source});
    return true;
}

void PeerStore::make_room_for_configured() {
    // The weakest discovered entry: unverified before verified, then the most failures.
    auto weakest = entries_.end();
    // Pairs compare by their first part, then the second: an unverified peer with no failures
    // (true, 0) is weaker than a verified one with nine (false, 9).
    auto weakness = [](const PeerEntry& peer) {
        return std::pair(!peer.verified, peer.backoff.failures);
    };
    for (auto stored = entries_.begin(); stored != entries_.end(); ++stored) {
        if (stored->second.configured) continue;
        // The strict comparison keeps the first of equally weak entries, in endpoint order.
        if (weakest == entries_.end() || weakness(stored->second) > weakness(weakest->second)) {
            weakest = stored;
        }
    }
    if (weakest != entries_.end()) entries_.erase(weakest);
}

PeerStore::Placement PeerStore::add_configured(Endpoint endpoint) {
    endpoint = in_store_form(std::move(endpoint));
    if (is_self(endpoint)) return Placement::own_endpoint;
    if (!in_discovery_scope(endpoint, scope_)) return Placement::outside_scope;
    auto stored = entries_.find(endpoint);
    if (stored != entries_.end()) {
        // The entry keeps its verified mark, back-off and scheduling position; only its standing
        // changes. Dropping the source also gives that address back one of its eight placements.
        stored->second.configured = true;
        stored->second.source.reset();
        return Placement::stored;
    }
    // At most eight peers are configured, so a full store always has a discovered one to drop.
    if (entries_.size() >= format::kMaxEntries) make_room_for_configured();
    // Being configured does not make a peer verified: it is left out of the file and of
    // list_verified until its first success.
    entries_.emplace(std::move(endpoint), PeerEntry{.configured = true});
    return Placement::stored;
}

void PeerStore::record_success(const Endpoint& endpoint, std::int64_t now_ms) {
    PeerEntry& peer = entry(endpoint);
    // Read before the flag is set below. The file lists nothing but verified endpoints, so later
    // successes change nothing in it and cost no write.
    const bool newly_verified = !peer.verified;
    peer.backoff.succeeded(now_ms);
    peer.verified = true;
    // record_failure compares this time with a failing peer's failing_since to tell a dead peer
    // from an outage at this node.
    last_success_ms_ = now_ms;
    if (newly_verified) save();
}

PeerBackoff PeerStore::record_failure(const Endpoint& endpoint, std::int64_t now_ms) {
    auto stored = entries_.find(in_store_form(endpoint));
    if (stored == entries_.end()) throw std::out_of_range("peer store entry");
    PeerEntry& peer = stored->second;
    // Must precede failed(), which raises the count from 0 and would hide that this failure starts
    // the run.
    if (peer.backoff.failures == 0) peer.failing_since = now_ms;
    peer.backoff.failed(now_ms);
    // A copy, because the erase below would leave `peer` dangling.
    const PeerBackoff recorded = peer.backoff;
    if (peer.configured) return recorded;
    const bool stranger_gone = !peer.verified && peer.backoff.failures >= kFailuresBeforeRemoval;
    // A success of this peer would have ended its run of failures, so one later than failing_since
    // came from another peer.
    const bool others_answer = last_success_ms_ && *last_success_ms_ >= peer.failing_since;
    // No test for verified is needed, as an unverified peer is gone at its third failure. A peer
    // that first fails at 100,000 ms and is retried as soon as each wait ends fails again at
    // 102,000, 106,000, 114,000 and 130,000: the fifth failure spans exactly 30,000 and meets the
    // bound.
    const bool verified_gone = peer.backoff.failures >= kFailuresBeforeEvictingVerified &&
                               now_ms - peer.failing_since >= kMinFailingSpanMs && others_answer;
    if (stranger_gone || verified_gone) entries_.erase(stored);
    // Or it would be back with the next start.
    if (verified_gone) save();
    return recorded;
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

// Writes the fields in the order in which load reads them, so a change to the layout has to be
// made in both. The count and the entries come from one list and cannot disagree.
void PeerStore::save() const {
    const std::vector<Endpoint> verified = list_verified();
    ByteWriter writer(format::kHeaderBytes + kPeerEntryBytes * verified.size() +
                      kFileChecksumBytes);
    writer.put_bytes(format::kMagic);
    writer.put_bytes(Bytes{format::kVersion});
    writer.put_u32(kProfile.network);
    writer.put_u32(static_cast<std::uint32_t>(scope_));
    writer.put_bytes(genesis_id(kProfile.network));
    writer.put_u32(std::uint32_t(verified.size()));
    for (const Endpoint& endpoint : verified) put_peer_entry(writer, endpoint);
    Bytes bytes = std::move(writer).take();
    // Appended last, over the finished content; load takes it off again before parsing.
    append_file_checksum(bytes);
    try {
        replace_file_atomically(path_, bytes);
    } catch (const std::exception& failure) {
        // Whatever the cause, the failure gets the one type that stops the node. The change in
        // memory that led to the save has already been made by then.
        throw PeerStorageFailure(std::string("peer store write failed: ") + failure.what());
    }
}

// Each scope has a file of its own, so starting the same chain in another scope does not run into
// load's scope mismatch.
std::string peer_store_path(const std::string& chain_path, DiscoveryScope scope) {
    switch (scope) {
        case DiscoveryScope::loopback:
            return chain_path + ".peers-loopback";
        case DiscoveryScope::lan:
            return chain_path + ".peers-lan";
        case DiscoveryScope::public_network:
            // Leaves the switch for the final return, so the function returns a path on every
            // route.
            break;
    }
    return chain_path + ".peers-public";
}

}  // namespace vorn::net
