#pragma once

#include <cstdint>

#include "core/transaction.hpp"

namespace vorn {

struct Node;

// Admits `tx` to the mempool when it passes the relay policy, fits the pool's bounds and,
// appended to the pool, still forms a valid block on the tip. A transaction already in
// the pool is accepted again at no cost. Network admissions (`from_network`) take a token
// from the admission bucket at `now` and are written to the mempool file before they take
// effect. Every refusal leaves the pool unchanged.
void admit_transaction(Node& node, const Transaction& tx, bool from_network, std::int64_t now);

// Re-admits the whole pool on the current tip, dropping what no longer fits: called after
// the tip moved, so included and conflicting transactions leave.
void rebuild_mempool(Node& node, std::int64_t now);

// The pool request's reply: count (u32), then each transaction's length (u32) and signed
// encoding, in mempool order.
Bytes pool_reply(const Node& node);

}  // namespace vorn
