#include "node/node.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "core/decimal_text.hpp"
#include "core/network_profile.hpp"
#include "node/mempool.hpp"
#include "node/mempool_file.hpp"
#include "node/miner.hpp"
#include "platform/files.hpp"
#include "platform/free_heap.hpp"
#include "storage/chain_file.hpp"
#include "storage/journal_writer.hpp"
#include "storage/private_file.hpp"

namespace vorn {

namespace {
bool exists(const std::string& path) {
    return platform::entry_exists(platform::native_path(path));
}

// Tests set this to make the journal's files fill up after a few kilobytes; every other run
// uses the format's limits.
constexpr const char* kTestJournalFileBytes = "VORN_TEST_JOURNAL_FILE_BYTES";
// Room for a header and a frame of one signed payment block.
constexpr std::uint64_t kMinTestJournalFileBytes = 4096;

JournalWriteLimits journal_limits_from_environment() {
    JournalWriteLimits limits;
    const char* text = std::getenv(kTestJournalFileBytes);
    if (!text) return limits;
    std::optional<std::uint64_t> bytes = parse_decimal_u64(text);
    if (!bytes || *bytes < kMinTestJournalFileBytes || *bytes > kMaxJournalBytes) {
        throw std::invalid_argument(std::string(kTestJournalFileBytes) + " out of range");
    }
    limits.max_file_bytes = *bytes;
    return limits;
}
}  // namespace

Node start_node(const std::string& chain_path, std::int64_t now, bool pool_in_background,
                const ChainLimits& limits) {
    // One pool for the node's life: it verifies the replay at start and every block after.
    auto signatures = std::make_unique<WorkerPool>(pool_workers());
    std::optional<StateStore> store;
    std::string store_note;
    try {
        store = StateStore::open_for_writing(chain_path, store_note);
    } catch (const std::exception& failure) {
        store_note = std::string("state store unavailable: ") + failure.what();
    }
    std::string rebuild_reason;
    // Nothing is stored of what a replay makes until it ends, so its deltas and coins cannot
    // leave memory before then.
    ChainLimits loading = limits;
    if (store) {
        loading.max_delta_entries = std::numeric_limits<std::uint64_t>::max();
        loading.max_active_utxos = std::numeric_limits<std::uint64_t>::max();
    }
    ChainState chain = exists(chain_path) ? open_chain_file_showing_progress(
                                                chain_path, kProfile.network, *signatures,
                                                store ? &*store : nullptr, &rebuild_reason, loading)
                                          : ChainState(kProfile.network, limits);
    chain.limits = limits;
    Node node(std::move(chain), std::move(signatures));
    node.chain_path = chain_path;
    node.journal_limits = journal_limits_from_environment();
    node.state_store = std::move(store);
    if (!store_note.empty() && !rebuild_reason.empty()) rebuild_reason = store_note;
    node.state_rebuild_reason = rebuild_reason;
    node.admission.refilled = now;
    node.reads.refilled = now;
    node.miner.workers = mining_threads_for_mode(MiningMode::medium, hardware_concurrency());

    node.mempool.checks.in_background = pool_in_background;

    // Transactions no longer valid on this chain are dropped, like after a block.
    std::string mempool_path = mempool_file_path(chain_path);
    if (exists(mempool_path)) {
        readmit_pool(node, load_mempool_file(mempool_path, kProfile.network), now);
    }
    persist_state(node);
    return node;
}

void persist_state(Node& node) {
    try {
        persist_journal(node.chain, node.chain_path, node.journal_limits);
        save_mempool(node, pool_to_save(node));
    } catch (const std::exception& failure) {
        throw FatalStorage(std::string("durable storage failure; node stopped: ") + failure.what());
    }
    bool committed = false;
    if (node.state_store) {
        try {
            node.state_store->commit(node.chain);
            committed = true;
        } catch (const std::exception& failure) {
            // LMDB may refuse every later transaction after a failed write; the store is
            // left for the next start to bring up to date or rebuild.
            node.events.log.write("state_store_failure", {{"reason", failure.what()}});
            node.state_store.reset();
        }
    }
    // Recorded, or never to be: either way memory need not hold them any longer. Done
    // before the stored blocks leave memory, while it still holds their entries.
    ChainState& chain = node.chain;
    // Blocks the store held before this commit kept no ids in memory.
    const std::uint64_t first = std::max(node.transaction_ids_dropped, chain.stored_blocks);
    for (std::uint64_t i = first; i < chain.accepted.size(); ++i) {
        std::vector<Hash512>& txids = chain.index.held_entry(chain.accepted[i]).txids;
        // Every block holds its coinbase: no ids means none were kept for it.
        if (i >= node.events.blocks_told && node.events.log.on() && !txids.empty()) {
            node.events.untold_transaction_counts[i] = txids.size();
        }
        txids.clear();
        txids.shrink_to_fit();
    }
    node.transaction_ids_dropped = chain.accepted.size();
    if (committed) {
        release_stored_blocks(chain, node.state_store->block_reader(),
                              chain.journal_cursor->block_count);
        release_stored_coins(chain, node.state_store->coin_reader());
        ++node.store_commits;
    }
}

void release_memory(Node& node, std::int64_t now) {
    constexpr std::int64_t kStorePagesInterval = 5'000'000'000;
    const bool committed = node.store_commits != node.store_commits_released;
    if (!committed && now < node.next_memory_release) return;
    node.store_commits_released = node.store_commits;
    node.next_memory_release = now + kStorePagesInterval;
    if (node.state_store) {
        bool released = false;
        if (committed) {
            // Closing the store unmaps it too. Its readers share the handle, and none reads
            // between two turns of the loop.
            try {
                released = node.state_store->release_kept_pages();
            } catch (const std::exception& failure) {
                throw FatalStorage(std::string("durable storage failure; node stopped: ") +
                                   failure.what());
            }
        }
        if (!released) node.state_store->release_resident_pages();
    }
    if (committed) platform::release_free_heap();
}

void save_mempool(Node& node, const std::vector<Transaction>& transactions) {
    try {
        Bytes file = encode_mempool_file(kProfile.network, transactions);
        if (!node.mempool.file_bytes.empty() && file == node.mempool.file_bytes) return;
        replace_file_atomically(mempool_file_path(node.chain_path), file);
        node.mempool.file_bytes = std::move(file);
    } catch (const std::exception& failure) {
        throw FatalStorage(std::string("mempool durable storage failure; node stopped: ") +
                           failure.what());
    }
}

}  // namespace vorn
