#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/errors.hpp"
#include "net/endpoint.hpp"
#include "net/peer_backoff.hpp"

namespace vorn::net {

// The peer store's file could not be written. It stops the node, like any failure to keep
// durable state.
class PeerStorageFailure : public Fatal {
public:
    explicit PeerStorageFailure(const std::string& message) : Fatal(message) {}
};

struct PeerEntry {
    // Completed a whole exchange once; only verified peers are saved and shared.
    bool verified = false;
    // Named on the command line; kept whatever happens to it.
    bool configured = false;
    // The address that told this node of the peer (first octet most significant); none for
    // configured peers and for those loaded from the file.
    std::optional<std::uint32_t> source;
    // The peer's one back-off record, parked while the scheduler's exchange is in flight.
    PeerBackoff backoff;
    // Monotonic milliseconds of the first failure of the current run of failures.
    std::int64_t failing_since = 0;
    // The store's sequence when the peer was last scheduled; 0 for never.
    std::int64_t scheduled_sequence = 0;
};

// With discovery, the node's candidate peers in its scope: at most 64, each with its own
// back-off and scheduling position; the verified ones persist in a checksummed file beside
// the chain (net/peer_store_format.hpp). Every endpoint inside carries public_ok equal to
// (scope is public), and each endpoint handed in is given that flag first, so lookups match.
// Used by the serve loop's thread alone.
class PeerStore {
public:
    // The store for `path`, loaded from the file when one is there. The node's own endpoints
    // (`self`, compared on host text and port) are never stored; a file naming one loads
    // without it. Failures, in order: "peer store scope", the file read's own, then "peer
    // store size", "peer store checksum", "peer store format", "peer store network", "peer
    // store scope mismatch", "peer store genesis", "peer store count or size", and per entry
    // "peer store port", "peer store address scope", "duplicate peer store entry".
    static PeerStore open(std::string path, DiscoveryScope scope, std::vector<Endpoint> self);

    // Adds an unverified candidate that `source` told of (in a discovery request or reply);
    // false when it is outside the scope, one of the node's own, already stored (left
    // unchanged), the store is full, `source` has already placed eight stored peers, or in
    // public scope four discovered peers of its /16 are already stored. The cap per source
    // holds in every scope: one address, with as many ports as it likes, fills an eighth of
    // the store at most.
    bool add(Endpoint endpoint, std::uint32_t source);

    enum class Placement { stored, own_endpoint, outside_scope };
    // A peer named on the command line: stored (or marked configured if it already was),
    // whatever the store holds. A full store makes room by dropping its weakest discovered
    // entry: an unverified one first, then the one with the most failures.
    Placement add_configured(Endpoint endpoint);

    // The exchange with a stored peer succeeded: it rests 500 ms and is verified; the file is
    // written when it was not verified before (PeerStorageFailure when that fails).
    void record_success(const Endpoint& endpoint, std::int64_t now_ms);
    // The exchange failed: it backs off. A discovered peer goes after its third failure in a
    // row while unverified; once verified, after its fifth failure in a row when these span
    // at least 30 s and another peer has succeeded since the first of them (so a node whose
    // own network is down keeps its peers); the file is then written (PeerStorageFailure
    // when that fails). Configured peers stay.
    // Returns the peer's back-off as recorded, which outlives an evicted entry.
    PeerBackoff record_failure(const Endpoint& endpoint, std::int64_t now_ms);
    bool contains(const Endpoint& endpoint) const;
    std::vector<Endpoint> list_all() const;
    std::vector<Endpoint> list_verified() const;
    std::size_t verified_count() const;

    // Replaces the file with the verified entries; PeerStorageFailure "peer store write
    // failed: " and the cause.
    void save() const;

    // For the scheduler: the entries and the next scheduling sequence number.
    std::map<Endpoint, PeerEntry>& entries() { return entries_; }
    std::int64_t advance_sequence() { return ++sequence_; }

    DiscoveryScope scope() const { return scope_; }

private:
    PeerStore(std::string path, DiscoveryScope scope, std::vector<Endpoint> self);

    void load(ByteSpan file);
    Endpoint in_store_form(Endpoint endpoint) const;
    bool is_self(const Endpoint& endpoint) const;
    PeerEntry& entry(const Endpoint& endpoint);
    bool admissible(const Endpoint& endpoint) const;
    void make_room_for_configured();

    std::string path_;
    DiscoveryScope scope_;
    std::vector<Endpoint> self_;
    std::map<Endpoint, PeerEntry> entries_;
    std::int64_t sequence_ = 0;
    // Monotonic milliseconds of the latest successful exchange with any peer; none yet.
    std::optional<std::int64_t> last_success_ms_;
};

// The file's name for a chain and scope: CHAIN.peers-loopback, .peers-lan or .peers-public.
std::string peer_store_path(const std::string& chain_path, DiscoveryScope scope);

}  // namespace vorn::net
