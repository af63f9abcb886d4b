#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/chain_state.hpp"
#include "core/errors.hpp"
#include "core/signature_cache.hpp"
#include "node/mempool.hpp"
#include "node/miner.hpp"
#include "node/node_events.hpp"
#include "node/peer_layer.hpp"
#include "node/token_bucket.hpp"
#include "parallel/worker_pool.hpp"
#include "storage/journal_writer.hpp"
#include "storage/state_store.hpp"

namespace vorn {

// The node's durable state could not be written. Nothing below the program's entry catches
// it: a node never goes on running on state that is not on disk.
class FatalStorage : public Fatal {
public:
    explicit FatalStorage(const std::string& message) : Fatal(message) {}
};

// Signatures a node remembers as verified: a full pool's (64 transactions of at most 32
// inputs) many times over, with room for the blocks that mine them; about 2 MiB.
inline constexpr std::size_t kSignatureCacheEntries = 32'768;

// Everything a serving node keeps. Only the serve loop's thread touches it.
struct Node {
    // Without a pool of its own the node starts one with a worker per logical processor.
    explicit Node(ChainState chain_state, std::unique_ptr<WorkerPool> pool = nullptr)
        : chain(std::move(chain_state)),
          signatures(std::make_unique<CachingSignatureChecker>(
              pool ? std::move(pool) : std::make_unique<WorkerPool>(pool_workers()),
              kSignatureCacheEntries)) {}

    ChainState chain;
    // Verifies the signatures of every block and transaction the node accepts, on a pool of
    // threads, remembering those that held: a transaction admitted once is not verified
    // again when the pool is rebuilt or when it is mined. Held by pointer so that its
    // threads survive moves of the node; safe to use from a task.
    std::unique_ptr<CachingSignatureChecker> signatures;
    std::string chain_path;
    // How far the journal's files grow before the chain goes on in the next one.
    JournalWriteLimits journal_limits;
    // The chain's validated state on disk, brought up to date after every journal write;
    // absent when it could not be opened or made, and the node then replays at each start.
    std::optional<StateStore> state_store;
    // How many blocks of the acceptance order have had their transaction ids dropped from
    // memory, once the store recorded them.
    std::uint64_t transaction_ids_dropped = 0;
    // State store commits made, how many of them release_memory has seen, and when (in
    // monotonic nanoseconds) it next gives back the store's pages even without a commit.
    std::uint64_t store_commits = 0;
    std::uint64_t store_commits_released = 0;
    std::int64_t next_memory_release = 0;
    // Why this start replayed the whole journal instead of loading the store; empty when
    // it did not (or when there was no chain yet).
    std::string state_rebuild_reason;

    // Network admissions: 8 at once, then 2 a second.
    TokenBucket admission{8.0, 2.0, 8.0, 0};
    // Status, pool and block requests on the P2P port: 32 at once, then 16 a second.
    TokenBucket reads{32.0, 16.0, 32.0, 0};

    Mempool mempool;

    Miner miner;

    // The peers it knows and talks to; their exchanges run from the serve loop.
    PeerLayer peers;

    // The UTXO hash is costly; it is recomputed only when the tip has moved.
    struct StatusCache {
        Hash512 tip{};
        Hash512 utxo_hash{};
        bool valid = false;
    } status_cache;

    // The log and the progress line; off until the serve start-up opens them.
    NodeEvents events;
};

// Loads the chain at `chain_path` (or starts a new one from genesis when nothing is
// there), from its state store when that matches the journal and by replaying the whole
// journal otherwise, re-admits the saved mempool, and persists. Only for the holder of the
// chain's lock. `now` is the monotonic clock.
// With `pool_in_background`, a saved pool with many signatures waits for them to be checked
// off the serve loop's thread (readmit_pool in node/mempool.hpp). `limits` bound what the
// chain state holds in memory; a replay of the journal holds every delta it makes until the
// store has them.
Node start_node(const std::string& chain_path, std::int64_t now, bool pool_in_background = false,
                const ChainLimits& limits = {});

// Appends newly accepted blocks to the journal and rewrites the mempool file; any failure
// becomes FatalStorage "durable storage failure; node stopped: ...". Then brings the state
// store up to date; that failing costs only a replay at the next start, so it is logged
// and the node goes on without the store until then. A failed write may
// still have reached the files (committed frames, a replaced file), which is why nothing
// goes on after it: the next start loads what is on disk. The deltas the store then holds
// leave memory as the chain's delta budget requires.
void persist_state(Node& node);

// The serve loop's turn, at `now` (monotonic nanoseconds): after state store commits, once
// the work around them is done, gives back the pages of the store's file that were made
// resident, the pages LMDB keeps from its largest write, and the allocator's free pages;
// without commits, the store's pages every few seconds. A commit reads its way down every
// tree it changes, reads of old blocks and coins touch pages all over the file, and a large
// block's changes are freed once stored: kept, all of it would grow the node's resident
// memory with its store and keep it there. FatalStorage when the store cannot be opened
// again.
void release_memory(Node& node, std::int64_t now);

// Rewrites the mempool file with `transactions`; any failure becomes FatalStorage
// "mempool durable storage failure; node stopped: ...". After a failure the file may
// already hold `transactions` (the replacement moved but could not be made durable); the
// node stops either way, and its next start re-admits whatever the file holds. Bytes that
// equal what this node last wrote there are not written again.
void save_mempool(Node& node, const std::vector<Transaction>& transactions);

}  // namespace vorn
