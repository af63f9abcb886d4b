#pragma once

#include <string>

namespace vorn {

struct Node;

// "network=... height=... tip=... auto_mining=... mempool=... utxos=... utxo_hash=...
// last_hash_attempts=... last_pipeline_hps=... mining_mode=... mining_threads=...".
// The UTXO hash is SHA3-512 over every active entry (txid, index, value, owner, height,
// coinbase flag: 117 bytes each, in outpoint order), recomputed only when the tip moved.
std::string status_text(Node& node);

}  // namespace vorn
