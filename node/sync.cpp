#include "node/sync.hpp"

#include <algorithm>

#include "core/block_replay.hpp"
#include "core/byte_reader.hpp"
#include "core/byte_writer.hpp"
#include "core/errors.hpp"
#include "core/genesis.hpp"
#include "node/abandoned_blocks.hpp"
#include "node/block_production.hpp"
#include "node/block_serving.hpp"
#include "node/mempool.hpp"
#include "node/miner.hpp"
#include "node/node_events.hpp"
#include "storage/block_body.hpp"

namespace vorn {

namespace {

// One id per block for the last dozen blocks, where forks are common; after that the gaps
// double, so a locator still reaches genesis from any height.
constexpr int kLocatorSteps = 63;
constexpr int kStepsBeforeDoubling = 10;
constexpr std::uint32_t kMaxPeerRecordBytes = 4'000'000;
// A batch's blocks are made durable together, unless they change more coins than this: a
// state store commit holds every page it changes in memory until it ends, and those pages,
// freed among the node's long-lived objects, leave its heap in pieces that stay resident;
// so a batch of full blocks, each with up to tens of thousands of outputs, is committed a
// block or two at a time.
constexpr std::uint64_t kCoinChangesPerCommit = 2'048;

// The next record of a batch or pool reply: length (u32, at most `limit`, else
// `too_large`) and that many bytes.
ByteSpan next_record(ByteReader& reader, std::uint32_t limit, const char* too_large) {
    require(reader.remaining() >= 4, "truncated network payload");
    const std::uint32_t length = reader.u32();
    require(length <= limit, too_large);
    require(reader.remaining() >= length, "truncated network payload");
    return reader.bytes(length);
}

// One unknown block of a batch: accepted when its branch admits it, held otherwise. A chain
// budget that runs out leaves it unjudged and returns false: the batch ends there.
bool take_block(Node& node, PreparedBlock& prepared, std::uint64_t size, const Hash512& id,
                UnprovenBranches& unproven, BatchOutcome& outcome) {
    if (!unproven.admits(node.chain, prepared.block.header, id)) {
        if (unproven.hold(node.chain, prepared.block, id)) ++outcome.fresh;
        return true;
    }
    try {
        accept_block(node.chain, std::move(prepared.block), size, prepared.hashes,
                     *node.signatures);
        // Hashed from the very bytes with the rest of the batch: the journal need not again.
        node.chain.index.held_entry(id).body_checksum = prepared.checksum;
    } catch (const ResourceLimit& limit) {
        log_sync_deferred(node, limit.what());
        return false;
    }
    unproven.forget(id);
    ++outcome.fresh;
    ++outcome.accepted;
    return true;
}

// Reads the batch's blocks, taking the unknown ones; `outcome` counts what was taken, also
// when a later record fails. The blocks are decoded and hashed on all the node's workers
// before the first is taken (a catch-up is mostly hashing), and every fault is still raised
// in its block's turn, after the blocks before it were taken, as reading them one by one
// would.
void take_batch(Node& node, ByteReader& reader, std::uint32_t count, Hash512& last_block,
                UnprovenBranches& unproven, std::uint64_t wall_seconds, BatchOutcome& outcome) {
    StoredBlocks records;
    try {
        for (std::uint32_t i = 0; i < count; ++i) {
            records.encodings.push_back(
                next_record(reader, kMaxPeerRecordBytes, "peer block size"));
        }
        require(reader.remaining() == 0, "trailing network payload");
    } catch (const std::exception&) {
        records.cut_short = std::current_exception();
    }
    std::vector<PreparedBlock> prepared = prepare_blocks(records.encodings, true, *node.signatures);
    std::uint64_t uncommitted_changes = 0;
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        if (prepared[i].error) std::rethrow_exception(prepared[i].error);
        const Hash512 id = block_id(prepared[i].block.header);
        if (!node.chain.index.contains(id)) {
            require(prepared[i].block.header.timestamp <= wall_seconds + kFutureTimeWindow,
                    "block timestamp exceeds local future-time admission window");
            const std::uint64_t accepted = outcome.accepted;
            if (!take_block(node, prepared[i], records.encodings[i].size(), id, unproven,
                            outcome)) {
                return;
            }
            if (outcome.accepted > accepted) {
                uncommitted_changes += node.chain.index.held_entry(id).delta.size();
            }
            // Everything the pool gets back from a reorganisation was active before the
            // batch, and so durable already: the batch's end returns it as usual.
            if (uncommitted_changes >= kCoinChangesPerCommit) {
                persist_state(node);
                uncommitted_changes = 0;
            }
        }
        last_block = id;
    }
    if (records.cut_short) std::rethrow_exception(records.cut_short);
}

void admit_pool(Node& node, ByteSpan pool, std::int64_t now) {
    ByteReader reader(pool);
    require(reader.remaining() >= 4, "truncated network payload");
    const std::uint32_t count = reader.u32();
    require(count <= kMaxPeerPoolTransactions, "peer mempool count");
    for (std::uint32_t i = 0; i < count; ++i) {
        Transaction tx =
            decode_transaction(next_record(reader, kMaxPeerRecordBytes, "peer transaction size"));
        admit_peer_transaction(node, tx, now);
    }
    require(reader.remaining() == 0, "trailing network payload");
}

}  // namespace

Bytes build_locator(Node& node, const Hash512& last_block) {
    const ChainState& chain = node.chain;
    std::vector<Hash512> ids;
    auto append = [&](const Hash512& id) {
        if (ids.empty() || ids.back() != id) ids.push_back(id);
    };
    // The peer's last block takes its place by height: a peer that has since come to share
    // blocks above it answers from the highest of them, where leading with the last block
    // would walk a peer that follows this node through every block this node already has.
    // Placed by a height it cannot find, it leads.
    bool last_to_place = false;
    std::uint64_t last_height = 0;
    if (last_block != Hash512{}) {
        const BlockIndexEntry* last = chain.index.find(last_block);
        if (last) {
            last_to_place = true;
            last_height = last->header.height;
        } else {
            ids.push_back(last_block);
        }
    }
    std::uint64_t height = chain.tip_entry().header.height;
    std::uint64_t step = 1;
    for (int i = 0; i < kLocatorSteps; ++i) {
        if (last_to_place && height <= last_height) {
            append(last_block);
            last_to_place = false;
        }
        append(active_block_at(chain, height).value());
        if (height == 0) break;
        height = step < height ? height - step : 0;
        if (i >= kStepsBeforeDoubling) step *= 2;
    }
    if (last_to_place) append(last_block);
    append(genesis_id(chain.network));

    ByteWriter writer(4 + ids.size() * 64);
    writer.put_u32(std::uint32_t(ids.size()));
    for (const Hash512& id : ids) writer.put_bytes(id);
    return std::move(writer).take();
}

BatchOutcome apply_blocks_reply(Node& node, ByteSpan blocks, Hash512& last_block,
                                UnprovenBranches& unproven, std::int64_t now,
                                std::uint64_t wall_seconds) {
    ByteReader reader(blocks);
    require(reader.remaining() >= 4, "truncated network payload");
    BatchOutcome outcome;
    outcome.blocks = reader.u32();
    require(outcome.blocks <= kMaxBatchBlocks, "block batch count");
    const Hash512 previous_tip = node.chain.tip;
    // What was accepted is kept and made durable even when a later record of the batch
    // fails: those blocks were valid, and the node must never run ahead of its journal.
    auto commit = [&] {
        outcome.proven = unproven.take_proof();
        if (outcome.proven) last_block = Hash512{};
        if (outcome.accepted == 0) return;
        return_disconnected_transactions(node, previous_tip, now);
        persist_state(node);
    };
    try {
        take_batch(node, reader, outcome.blocks, last_block, unproven, wall_seconds, outcome);
    } catch (...) {
        commit();
        throw;
    }
    commit();
    return outcome;
}

BatchOutcome apply_sync_reply(Node& node, ByteSpan blocks, ByteSpan pool, Hash512& last_block,
                              UnprovenBranches& unproven, std::int64_t now,
                              std::uint64_t wall_seconds) {
    const BatchOutcome outcome =
        apply_blocks_reply(node, blocks, last_block, unproven, now, wall_seconds);
    admit_pool(node, pool, now);
    return outcome;
}

void return_disconnected_transactions(Node& node, const Hash512& previous_tip, std::int64_t now) {
    rebuild_mempool(node, now);
    const ChainState& chain = node.chain;
    std::vector<Hash512> disconnected = abandoned_blocks(chain, previous_tip).newest_first;
    std::reverse(disconnected.begin(), disconnected.end());
    for (const Hash512& id : disconnected) {
        for (const Transaction& tx : read_block_body(chain, id).transactions) {
            if (tx.coinbase_height != 0) continue;
            try {
                admit_transaction(node, tx, false, now);
            } catch (const Invalid&) {
                // Spent again on the new branch, or no longer fits: dropped.
            }
        }
    }
}

}  // namespace vorn
