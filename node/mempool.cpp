#include "node/mempool.hpp"

#include "core/byte_writer.hpp"
#include "core/errors.hpp"
#include "node/mempool_file.hpp"
#include "node/node.hpp"
#include "policy/relay_policy.hpp"

namespace vorn {

namespace {
// Candidate blocks for validation pay nobody and sit one block interval after the tip.
constexpr std::uint64_t kValidationTimestampOffset = 600;
}  // namespace

void admit_transaction(Node& node, const Transaction& tx, bool from_network, std::int64_t now) {
    check_relay_policy(tx, false);
    Hash512 id = transaction_id(tx);
    if (node.mempool_ids.contains(id)) return;
    if (from_network) {
        require(node.admission.try_take(now), "transaction admission rate limit; retry later");
    }
    const std::uint64_t size = encode_transaction(tx, true).size();
    require(node.mempool.size() < kMaxMempoolTransactions &&
                size <= kMaxMempoolBytes - node.mempool_bytes,
            "mempool capacity");

    std::vector<Transaction> candidate = node.mempool;
    candidate.push_back(tx);
    build_candidate(node.chain, KeyId{},
                    node.chain.tip_entry().header.timestamp + kValidationTimestampOffset,
                    candidate);
    if (from_network) save_mempool(node, candidate);

    node.mempool = std::move(candidate);
    node.mempool_ids.insert(id);
    node.mempool_bytes += size;
}

void admit_submitted_transaction(Node& node, ByteSpan encoded, std::int64_t now) {
    try {
        Transaction tx = decode_transaction(encoded);
        const Hash512 id = transaction_id(tx);
        const bool known = node.mempool_ids.contains(id);
        admit_transaction(node, tx, true, now);
        if (!known) log_transaction_admitted(node, id, "submitted");
    } catch (const FatalStorage&) {
        throw;
    } catch (const std::exception& refusal) {
        log_transaction_refused(node, encoded, "submitted", refusal.what());
        throw;
    }
}

void admit_peer_transaction(Node& node, const Transaction& tx, std::int64_t now) {
    const Hash512 id = transaction_id(tx);
    if (node.mempool_ids.contains(id)) return;
    try {
        admit_transaction(node, tx, true, now);
    } catch (const Invalid&) {
        // Known already, over the admission rate or invalid here: every exchange offers the
        // peer's whole pool again, so refusals are not worth a line each.
        return;
    }
    log_transaction_admitted(node, id, "peer");
}

void rebuild_mempool(Node& node, std::int64_t now) {
    std::vector<Transaction> former = std::move(node.mempool);
    node.mempool.clear();
    node.mempool_ids.clear();
    node.mempool_bytes = 0;
    for (const Transaction& tx : former) {
        try {
            admit_transaction(node, tx, false, now);
        } catch (const Invalid&) {
        }
    }
}

Bytes pool_reply(const Node& node) {
    ByteWriter writer(4 + node.mempool.size() * 4 + node.mempool_bytes);
    writer.put_u32(std::uint32_t(node.mempool.size()));
    for (const Transaction& tx : node.mempool) writer.put_blob(encode_transaction(tx, true));
    return std::move(writer).take();
}

}  // namespace vorn
