#include "node/status.hpp"

#include <sstream>

#include "core/byte_writer.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/hex.hpp"
#include "core/network_profile.hpp"
#include "node/node.hpp"

namespace vorn {

namespace {

constexpr std::size_t kUtxoEntryBytes = 117;

// Streamed entry by entry: the set may hold millions of coins, most of them only in the
// state store. The digest runs over the whole set in order, so a block's changes cannot be
// folded into the one before: it is worked out again for each new tip that is asked about.
Hash512 utxo_hash(const ActiveCoins& utxos) {
    Sha3_512 hash;
    utxos.visit([&hash](const Outpoint& outpoint, const Coin& coin) {
        ByteWriter entry(kUtxoEntryBytes);
        entry.put_bytes(outpoint.txid);
        entry.put_u32(outpoint.index);
        entry.put_u64(coin.value);
        entry.put_bytes(coin.owner);
        entry.put_u64(coin.height);
        entry.put_bytes(Bytes{coin.coinbase ? std::uint8_t(1) : std::uint8_t(0)});
        hash.update(std::move(entry).take());
    });
    return hash.finish();
}

}  // namespace

std::string status_text(Node& node) {
    const ChainState& chain = node.chain;
    if (!node.status_cache.valid || node.status_cache.tip != chain.tip) {
        node.status_cache.utxo_hash = utxo_hash(chain.active);
        node.status_cache.tip = chain.tip;
        node.status_cache.valid = true;
    }
    std::ostringstream text;
    text << "network=" << kProfile.name << " height=" << chain.tip_entry().header.height
         << " tip=" << to_hex(chain.tip) << " auto_mining=" << (node.miner.automatic ? "on" : "off")
         << " mempool=" << node.mempool.size() << " utxos=" << chain.active.size()
         << " utxo_hash=" << to_hex(node.status_cache.utxo_hash)
         << " last_hash_attempts=" << node.miner.attempts
         << " last_pipeline_hps=" << node.miner.hash_rate
         << " mining_mode=" << mining_mode_name(node.miner.mode)
         << " mining_threads=" << (node.miner.automatic ? node.miner.workers : 0);
    // Only while it lasts: mining waits until its next block can be stamped.
    if (node.miner.automatic && node.miner.waiting_for_clock) text << " mining_waiting=clock";
    return text.str();
}

}  // namespace vorn
