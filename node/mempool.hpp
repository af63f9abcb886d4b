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

// A transaction request's payload: decoded and admitted from the network, and logged
// either way. Failures are those of decoding and of admit_transaction.
void admit_submitted_transaction(Node& node, ByteSpan encoded, std::int64_t now);

// A transaction from a peer's pool: admitted from the network when it can be, logged when
// it is new. A refusal is not an error: the peer's pool is a hint, not a request.
void admit_peer_transaction(Node& node, const Transaction& tx, std::int64_t now);

// Re-admits the whole pool on the current tip, dropping what no longer fits: called after
// the tip moved, so included and conflicting transactions leave.
void rebuild_mempool(Node& node, std::int64_t now);

// The pool request's reply: count (u32), then each transaction's length (u32) and signed
// encoding, in mempool order.
Bytes pool_reply(const Node& node);

}  // namespace vorn
