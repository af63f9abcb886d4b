#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "core/chain_state.hpp"
#include "core/transaction.hpp"
#include "node/loop_task.hpp"
#include "node/pool_checks.hpp"

namespace vorn {

struct Node;

// The node's pool of admitted transactions: in admission order, together a valid block on
// the tip (the functions below keep it so), with what admission and the mempool file keep
// beside it.
class Mempool {
public:
    const std::vector<Transaction>& transactions() const { return transactions_; }
    bool contains(const Hash512& id) const { return ids_.contains(id); }
    const std::set<Hash512>& ids() const { return ids_; }
    std::size_t size() const { return transactions_.size(); }
    bool empty() const { return transactions_.empty(); }
    // Signed encodings, added up.
    std::uint64_t bytes() const { return bytes_; }

    // Appends an admitted transaction with its id and the size of its signed encoding.
    void add(const Transaction& tx, const Hash512& id, std::uint64_t encoded_bytes);
    // Empties the pool and hands back its transactions in order.
    std::vector<Transaction> take();

    PoolChecks checks;
    // What the mempool file holds since this node last wrote it; empty before the first
    // write. A rewrite that would not change it is skipped: while catching up, every batch
    // leaves the mempool as it was, and its rewrite cost two flushes to the device.
    Bytes file_bytes;

private:
    std::vector<Transaction> transactions_;
    std::set<Hash512> ids_;
    std::uint64_t bytes_ = 0;
};

// Admits `tx` to the mempool when it passes the relay policy, fits the pool's bounds and,
// appended to the pool, still forms a valid block on the tip. A transaction already in
// the pool is accepted again at no cost. Network admissions (`from_network`) take a token
// from the admission bucket at `now` and are written to the mempool file before they take
// effect. Every refusal leaves the pool unchanged.
//
// Only `tx` is checked: the pool is kept as the block it forms, so an admission costs the
// same whatever the pool holds, and its signatures are verified (or found verified) once.
// A pool still waiting for its signatures is re-admitted first, so that admissions keep
// their order.
void admit_transaction(Node& node, const Transaction& tx, bool from_network, std::int64_t now);

// A transaction request's payload: decoded and admitted from the network, and logged
// either way. Failures are those of decoding and of admit_transaction.
void admit_submitted_transaction(Node& node, ByteSpan encoded, std::int64_t now);

// A transaction from a peer's pool: admitted from the network when it can be, logged when
// it is new. A refusal is not an error: the peer's pool is a hint, not a request. While the
// node's own pool waits for its signatures, the hint is left for the next exchange.
void admit_peer_transaction(Node& node, const Transaction& tx, std::int64_t now);

// Re-admits the whole pool on the current tip, dropping what no longer fits: called after
// the tip moved, so included and conflicting transactions leave. Each transaction is
// checked once, and signatures the node has verified before are not verified again. A pool
// that waits for its signatures (readmit_pool) goes on waiting.
void rebuild_mempool(Node& node, std::int64_t now);

// Re-admits `transactions` in order (not from the network), dropping those refused: the
// saved pool at start-up. On a node whose pool checks run in the background, transactions
// with more signatures than are quickly checked wait instead, with the mempool empty, until
// the serve loop has had their signatures checked on a task (check_waiting_pool) or an
// admission needs the pool complete (finish_waiting_pool).
void readmit_pool(Node& node, std::vector<Transaction> transactions, std::int64_t now);

// Re-admits the waiting pool now, on this thread, and rewrites the mempool file; nothing
// when none waits. FatalStorage when the file cannot be written.
void finish_waiting_pool(Node& node, std::int64_t now);

// The serve loop's part in a waiting pool, once per pass: verifies its unknown signatures
// on `task`, off the loop's thread, and once they are known re-admits it (each signature
// now a cache hit) with finish_waiting_pool. A pool replaced meanwhile by a later rebuild
// gets a check of its own. `task` belongs to the loop and yields the waiting generation
// it checked.
void check_waiting_pool(Node& node, LoopTask<std::uint64_t>& task, platform::Wakeup& wakeup,
                        std::int64_t now);

// What the mempool file holds: the pool, or the pool still waiting to be re-admitted.
const std::vector<Transaction>& pool_to_save(const Node& node);

// The signatures that re-admitting `transactions` in order on the tip would check: each
// input whose coin is unspent on the tip or an output of an earlier one of them. Which of
// them admission will get to is not worked out; a transaction refused for another reason
// leaves its signatures verified for nothing. The jobs point into `transactions`.
std::vector<SignatureJob> readmission_jobs(const ChainState& chain,
                                           const std::vector<Transaction>& transactions);

// The pool request's reply: count (u32), then each transaction's length (u32) and signed
// encoding, in mempool order.
Bytes pool_reply(const Node& node);

}  // namespace vorn
