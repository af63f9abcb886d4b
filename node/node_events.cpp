/*
 * Turns the state of a running node into named log records and, for peer exchanges, a catch-up
 * line on standard error. The functions read the chain, mempool and miner as they stand at the
 * call, so each must be called after the change it reports. Block reporting works by difference:
 * open_node_log marks what the chain already holds, and tell_new_blocks reports what lies past the
 * marks in node.events and then moves them. Peer reporting keeps the set of peers that are up, so
 * that gains and losses are written only when that state changes.
 */
#include "node/node_events.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>

#include "core/digest.hpp"
#include "core/hex.hpp"
#include "core/network_profile.hpp"
#include "node/abandoned_blocks.hpp"
#include "node/block_serving.hpp"
#include "node/node.hpp"
#include "node/serve_options.hpp"
#include "platform/terminal.hpp"
#include "storage/block_body.hpp"

namespace vorn {

namespace {

// Enough of an id to find it again in a status text or a block report.
constexpr std::size_t kIdPrefixDigits = 16;
constexpr std::int64_t kNanosecondsPerMillisecond = 1'000'000;

// The 16 digits cover 64 of the 512 bits: enough to search by, but not a full id to compare with.
std::string id_prefix(const Hash512& id) {
    return to_hex(id).substr(0, kIdPrefixDigits);
}

// Takes an unsigned number, so a negative duration cast to it would show as a huge value; the
// retry and wait times are raised to zero first for that reason.
std::string text(std::uint64_t number) {
    return std::to_string(number);
}

// Hashes a second for a person: "950 H/s", "12.3 kH/s", "4.76 MH/s", three digits at most.
std::string readable_hash_rate(std::uint64_t per_second) {
    constexpr std::string_view kUnits[] = {"", "k", "M", "G", "T"};
    double value = double(per_second);
    std::size_t unit = 0;
    // The limit is 999.5 and not 1000 because of rounding: 999,600 becomes 999.6 k, which would
    // print as "1000 kH/s", so it is divided once more and prints as "1.00 MH/s". The second
    // condition stops at the last unit, where larger values simply grow more digits.
    while (value >= 999.5 && unit + 1 < std::size(kUnits)) {
        value /= 1000;
        ++unit;
    }
    char digits[32];
    // Plain hashes are whole numbers. For the rest the limits sit where rounding would add a
    // digit: 12,345 gives 12.345 and one decimal, "12.3 kH/s", while 9.996 takes one decimal and
    // prints "10.0", not "10.00".
    const int decimals = unit == 0 || value >= 99.95 ? 0 : value >= 9.995 ? 1 : 2;
    std::snprintf(digits, sizeof digits, "%.*f", decimals, value);
    return std::string(digits) + " " + std::string(kUnits[unit]) + "H/s";
}

std::string endpoint_text(const net::Endpoint& peer) {
    return peer.host + ":" + text(peer.port);
}

// The block's transactions, read back from the journal once it is stored there.
std::vector<Transaction> transactions_of(const Node& node, const Hash512& id) {
    const BlockIndexEntry& entry = node.chain.entry(id);
    // A body still in memory is copied and spares the read. Otherwise the journal is read, which
    // can throw; tell_new_blocks catches that.
    if (entry.body) return *entry.body;
    return read_block_body(node.chain, id).transactions;
}

// `index` is a position in chain.accepted, the same key that untold_transaction_counts uses, and
// not a height: side blocks take positions too.
void log_block(Node& node, std::size_t index, std::string_view source, std::string_view peer) {
    const Hash512 id = node.chain.accepted[index];
    const std::uint64_t height = node.chain.entry(id).header.height;
    // A noted count wins. Only without one does the conditional below call transactions_of, which
    // may have to read the body from disk.
    auto noted = node.events.untold_transaction_counts.find(index);
    const std::string txs = text(noted != node.events.untold_transaction_counts.end()
                                     ? noted->second
                                     : transactions_of(node, id).size());
    // Judged at the time of telling, not of acceptance. A block that joined the active chain and
    // was displaced before this call is logged as "side".
    const std::string branch = on_active_chain(node.chain, id) ? "active" : "side";
    if (source == "mined") {
        // An initializer list has a fixed set of fields, so each shape of the record needs its own
        // call. This one adds the hash rate and leaves out `peer` even if one is given.
        node.events.log.write("block_accepted",
                              {{"height", text(height)},
                               {"id", id_prefix(id)},
                               {"txs", txs},
                               {"source", std::string(source)},
                               {"branch", branch},
                               {"hash_rate", readable_hash_rate(node.miner.hash_rate)}});
    } else if (!peer.empty()) {
        node.events.log.write("block_accepted", {{"height", text(height)},
                                                 {"id", id_prefix(id)},
                                                 {"txs", txs},
                                                 {"source", std::string(source)},
                                                 {"branch", branch},
                                                 {"peer", std::string(peer)}});
    } else {
        node.events.log.write("block_accepted", {{"height", text(height)},
                                                 {"id", id_prefix(id)},
                                                 {"txs", txs},
                                                 {"source", std::string(source)},
                                                 {"branch", branch}});
    }
}

// Tells of a tip that moved to another branch: walks both tips down to their common block.
void log_reorganisation(Node& node, const Hash512& old_tip) {
    const ChainState& chain = node.chain;
    auto height = [&](const Hash512& id) { return chain.entry(id).header.height; };
    // The chain has already moved, so the old tip has to come from the caller; chain.tip is the
    // new one.
    const AbandonedBlocks abandoned = abandoned_blocks(chain, old_tip);
    const std::vector<Hash512>& disconnected = abandoned.newest_first;
    if (disconnected.empty()) return;  // the new tip extends the old one
    std::uint64_t returned = 0;
    for (const Hash512& id : disconnected) {
        for (const Transaction& tx : transactions_of(node, id)) {
            // Coinbase transactions are skipped. The others count only if the mempool holds them
            // now, so one that is absent, for instance because the new branch contains it, is not
            // counted as returned.
            if (tx.coinbase_height == 0 && node.mempool.contains(transaction_id(tx))) {
                ++returned;
            }
        }
    }
    // Depth is the number of blocks left behind: with the old tip at height 102 and the fork at
    // 100 it is 2, whatever the height of the new tip.
    node.events.log.write("reorganisation", {{"old_tip", id_prefix(old_tip)},
                                             {"old_height", text(height(old_tip))},
                                             {"new_tip", id_prefix(chain.tip)},
                                             {"new_height", text(height(chain.tip))},
                                             {"fork_height", text(height(abandoned.fork))},
                                             {"depth", text(disconnected.size())},
                                             {"returned_txs", text(returned)}});
}

// The blocks not told yet; returns how many there were.
std::size_t tell_new_blocks(Node& node, std::string_view source, std::string_view peer) {
    NodeEvents& events = node.events;
    const std::size_t told = events.blocks_told;
    // The minimum keeps the unsigned subtraction from wrapping. With 10 told and 13 accepted the
    // result is 3; with only 8 accepted it is 8 - 8 = 0.
    const std::size_t fresh =
        node.chain.accepted.size() - std::min(told, node.chain.accepted.size());
    // With the log off the marks still move and the noted counts are still dropped. Otherwise the
    // counts would pile up, and log_peer_blocks, which relies on the returned number, would see
    // the same blocks again at each call.
    if (!events.log.on()) {
        events.blocks_told = node.chain.accepted.size();
        events.tip_told = node.chain.tip;
        events.untold_transaction_counts.clear();
        return fresh;
    }
    try {
        for (std::size_t i = told; i < node.chain.accepted.size(); ++i) {
            log_block(node, i, source, peer);
        }
        // Comes after the block lines, so a reader meets the new branch's blocks before the
        // reorganisation they caused. It must run before tip_told is moved below.
        if (events.tip_told != node.chain.tip) log_reorganisation(node, events.tip_told);
    } catch (const std::exception& failure) {
        // A body that cannot be read back now fails the node's own next read loudly; the
        // log only notes it.
        events.log.write("log_gap", {{"reason", failure.what()}});
    }
    // Reached after a failure as well: blocks that could not be told are passed over, not tried
    // again, and the log_gap record stands in their place.
    events.blocks_told = node.chain.accepted.size();
    events.tip_told = node.chain.tip;
    events.untold_transaction_counts.clear();
    return fresh;
}

}  // namespace

// Call this once the chain is loaded. If it ran earlier, the marks would lie too low and the next
// report would list the loaded blocks as newly accepted.
void open_node_log(Node& node, std::ostream& errors) {
    node.events.log = NodeLog(node_log_path(node.chain_path), errors);
    node.events.blocks_told = node.chain.accepted.size();
    node.events.tip_told = node.chain.tip;
}

void log_startup(Node& node, const ServeOptions& options, std::int64_t load_nanoseconds) {
    std::string peers;
    for (const net::Endpoint& peer : options.peers) {
        // The comma goes before every peer but the first, giving "HOST:1,HOST:2"; an empty result
        // is logged as "none".
        peers += (peers.empty() ? "" : ",") + endpoint_text(peer);
    }
    node.events.log.write(
        "startup", {{"network", std::string(kProfile.name)},
                    {"version", std::string(kProfile.build_version)},
                    {"height", text(node.chain.tip_entry().header.height)},
                    {"tip", id_prefix(node.chain.tip)},
                    {"load_ms", text(std::uint64_t(load_nanoseconds / kNanosecondsPerMillisecond))},
                    {"mempool", text(node.mempool.size())},
                    {"p2p", options.bind_host + ":" + text(options.p2p_port)},
                    {"control", "127.0.0.1:" + text(options.control_port)},
                    {"discovery", options.discovery ? "on" : "off"},
                    {"peers", peers.empty() ? "none" : peers},
                    {"mining", node.miner.automatic ? "on" : "off"},
                    {"mining_mode", std::string(mining_mode_name(node.miner.mode))}});
    if (!node.state_rebuild_reason.empty()) {
        node.events.log.write("state_rebuild", {{"reason", node.state_rebuild_reason}});
    }
    // Either one is enough to avoid the warning, since discovery can bring in peers that were not
    // named.
    if (options.peers.empty() && !options.discovery) {
        // Easy to miss: such a node runs happily and never hears of another block.
        constexpr std::string_view kAlone =
            "no peers and discovery off: this node will neither learn nor share blocks "
            "(name peers as PEER_IP:PORT after the options, or use --discover)";
        node.events.log.write("no_peers", {{"reason", std::string(kAlone)}});
        // Printed whether or not the log is on, but only to a terminal, so redirected error output
        // does not receive it.
        if (platform::standard_error_is_terminal()) std::cerr << "Note: " << kAlone << "\n";
    }
}

void log_new_blocks(Node& node, std::string_view source) {
    // The empty peer selects the record without a peer field.
    tell_new_blocks(node, source, {});
}

void log_peer_blocks(Node& node, const net::Endpoint& peer) {
    // The number covers everything accepted since the last telling. Blocks from another source
    // must be told through log_new_blocks before the exchange, or they are credited to this peer
    // and may make its batch look full.
    const std::size_t fresh = tell_new_blocks(node, "peer", endpoint_text(peer));
    NodeEvents& events = node.events;
    // Made at the first exchange, so the pointer is null until then and other users, such as
    // log_stop, have to test it.
    if (!events.catch_up) {
        events.catch_up = std::make_unique<ProgressLine>("Catching up from peers", std::cerr,
                                                         platform::standard_error_is_terminal());
    }
    // A full batch means the peer has more; anything less and this node is level with it.
    if (fresh >= kMaxBatchBlocks) {
        events.catch_up->update(node.chain.tip_entry().header.height, 0, 0);
    } else {
        events.catch_up->clear();
    }
}

void log_transaction_admitted(Node& node, const Hash512& txid, std::string_view source) {
    node.events.log.write("tx_admitted", {{"txid", id_prefix(txid)},
                                          {"source", std::string(source)},
                                          {"mempool", text(node.mempool.size())}});
}

void log_transaction_refused(Node& node, ByteSpan encoded, std::string_view source,
                             std::string_view reason) {
    // Only the length of the refused bytes is recorded, so they need not decode to a transaction
    // and no id is needed.
    node.events.log.write("tx_refused", {{"bytes", text(encoded.size())},
                                         {"source", std::string(source)},
                                         {"reason", std::string(reason)}});
}

void log_peer_success(Node& node, const net::Endpoint& peer) {
    // insert reports false for a peer already in the set, so a run of successes gives one peer_up
    // record.
    if (!node.events.peers_up.insert(peer).second) return;
    node.events.log.write("peer_up", {{"peer", endpoint_text(peer)},
                                      {"peers_up", text(node.events.peers_up.size())}});
}

void log_peer_failure(Node& node, const net::Endpoint& peer, std::uint32_t failures,
                      std::int64_t retry_nanoseconds, std::string_view reason) {
    // erase returns 1 only if the peer was up. A success followed by two failures therefore logs
    // peer_up, peer_lost, peer_backoff and peer_backoff.
    if (node.events.peers_up.erase(peer) > 0) {
        node.events.log.write("peer_lost", {{"peer", endpoint_text(peer)},
                                            {"peers_up", text(node.events.peers_up.size())},
                                            {"reason", std::string(reason)}});
    }
    // A retry time already past becomes 0, and division drops the fraction: 1,999,999 ns is logged
    // as 1 ms.
    const std::int64_t retry_ms =
        std::max<std::int64_t>(retry_nanoseconds, 0) / kNanosecondsPerMillisecond;
    node.events.log.write("peer_backoff", {{"peer", endpoint_text(peer)},
                                           {"failures", text(failures)},
                                           {"retry_ms", text(std::uint64_t(retry_ms))},
                                           {"reason", std::string(reason)}});
}

void log_peer_busy(Node& node, const net::Endpoint& peer, std::int64_t wait_nanoseconds,
                   std::string_view reason) {
    const std::int64_t wait_ms =
        std::max<std::int64_t>(wait_nanoseconds, 0) / kNanosecondsPerMillisecond;
    // peers_up is left untouched, so a later success of a peer that was up writes no second
    // peer_up.
    node.events.log.write("peer_busy", {{"peer", endpoint_text(peer)},
                                        {"retry_ms", text(std::uint64_t(wait_ms))},
                                        {"reason", std::string(reason)}});
}

void log_peer_not_stored(Node& node, const net::Endpoint& peer, std::string_view reason) {
    node.events.log.write("peer_not_stored",
                          {{"peer", endpoint_text(peer)}, {"reason", std::string(reason)}});
}

void log_mining_mode(Node& node) {
    // Reads the miner's current values, so call it after the new mode and worker count are in
    // place.
    node.events.log.write("mining_mode", {{"mode", std::string(mining_mode_name(node.miner.mode))},
                                          {"workers", text(node.miner.workers)}});
}

void log_mining_event(Node& node, std::string_view event, std::string_view reason) {
    node.events.log.write(event, {{"reason", std::string(reason)},
                                  {"height", text(node.chain.tip_entry().header.height)}});
}

void log_sync_deferred(Node& node, std::string_view reason) {
    node.events.log.write(
        "sync_deferred",
        {{"reason", std::string(reason)}, {"height", text(node.chain.tip_entry().header.height)}});
}

void log_stop(Node& node, std::string_view event, std::string_view reason) {
    // Cleared first, so that no progress line is left standing on the terminal when the run ends.
    if (node.events.catch_up) node.events.catch_up->clear();
    node.events.log.write(event, {{"reason", std::string(reason)},
                                  {"height", text(node.chain.tip_entry().header.height)}});
}

}  // namespace vorn
