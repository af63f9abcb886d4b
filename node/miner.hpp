#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include <memory>

#include "core/block.hpp"
#include "core/bytes.hpp"
#include "node/mining_job.hpp"

namespace vorn {

struct Node;

enum class MiningMode { low, medium, high };

// The node's mining: what it mines for, the block it mines and the job searching it, and
// the figures the status text shows.
struct Miner {
    std::uint64_t attempts = 0;
    std::uint64_t hash_rate = 0;
    KeyId payout{};
    // Mining continuously, not only on request.
    bool automatic = false;
    MiningMode mode = MiningMode::medium;
    std::uint32_t workers = 1;
    // When the attempts and the hash rate were last restarted (monotonic nanoseconds).
    std::int64_t clock = 0;
    // The block being mined and the job searching it; the candidate keeps its transactions
    // until the tip moves.
    std::optional<Block> candidate;
    std::unique_ptr<MiningJob> job;
    bool count_limited = false;
    std::uint64_t count_remaining = 0;
    // Paced mining: the clock's second in which this node last mined a block.
    std::uint64_t last_mined_second = 0;
    // The next block could not be stamped within the future-time window at the last tick.
    bool waiting_for_clock = false;
};

// The mode a text names ("low", "medium" or "high"), or nothing.
std::optional<MiningMode> parse_mining_mode(std::string_view text);
// The same, failing with "mining mode must be low, medium or high" for any other text.
MiningMode mining_mode_from_text(std::string_view text);
std::string_view mining_mode_name(MiningMode mode);

// Worker threads for a mode on a machine with `hardware_concurrency` logical processors
// (0 when unknown): low 1, medium half, high all but one, at most 256.
std::uint32_t mining_threads_for_mode(MiningMode mode, std::uint32_t hardware_concurrency);

// The platform's logical processor count, 0 when unknown.
std::uint32_t hardware_concurrency();

// Switches the node's mode. A new mode stops the running job (its successor uses the new
// worker count) and restarts the attempts and hash-rate figures at `now` (monotonic
// nanoseconds).
void set_mining_mode(Node& node, MiningMode mode, std::int64_t now);

// Blocks are never stamped more than this far ahead of the local clock.
inline constexpr std::uint64_t kFutureTimeWindow = 7'200;

// The next block's timestamp: one second after the tip, or the clock when it is later. On a
// network with paced mining it is the clock, or the earliest time the median-time rule
// allows when that is later: a burst of blocks, or one stamped far ahead by a peer, does not
// hold the next block back. Nothing when that lies beyond the future-time window: mining
// waits for the clock.
std::optional<std::uint64_t> next_block_timestamp(const Node& node, std::uint64_t wall_seconds);

// The next block on the tip paying `payout` subsidy and fees, with the mempool in order.
Block next_candidate(const Node& node, const KeyId& payout, std::uint64_t timestamp);

// Mining is driven from the serve loop's thread alone: once per pass `mining_tick` keeps a
// candidate block on the tip and a MiningJob searching it, and accepts what the job finds.

// Switches automatic mining on for `payout`, limited to `count` blocks when one is given,
// and restarts the attempts and hash-rate figures at `now` (monotonic nanoseconds).
void start_automatic_mining(Node& node, const KeyId& payout, std::optional<std::uint64_t> count,
                            std::int64_t now);

// Stops and joins the job, if any, keeping its attempts. The candidate stays, its nonce
// moved past every range the job handed out, so a later job on it tries no nonce twice.
void stop_mining(Node& node);

// One step of mining, on the serve loop's thread: pauses while the next block could not be
// stamped within the future-time window, starts over when the tip moved, starts a job when
// none runs, accepts and persists a found block, and measures the hash rate. A worker's
// failure is raised here; a chain-state budget running out instead pauses mining for good,
// with "Local mining paused: <reason>" on `errors`. Storage failures are FatalStorage.
// `now` is monotonic nanoseconds, `wall_seconds` the wall clock.
void mining_tick(Node& node, std::int64_t now, std::uint64_t wall_seconds, std::ostream& errors);

// The mode file: a mode name, then optionally a line with the payee: an address of this
// network, or "none"; each line may end in carriage returns and line feeds. Its first 160
// bytes are read; an unreadable or empty file, 160 bytes or more, or any other text change
// nothing. A new mode stops the job and restarts the figures at `now`. A payee turns
// automatic mining on for it, or moves the mining that runs to it (the candidate is made
// anew, so no block found after the switch pays the old payee); "none" turns it off; a file
// without a payee line leaves mining as it is. The panel switches the payee to the wallet
// it has open this way, with no restart of the node.
void poll_mining_mode_file(Node& node, const std::string& path, std::int64_t now);

// Polls the mode file at most once a second.
class ModeFilePoller {
public:
    ModeFilePoller(std::string path, std::int64_t now) : path_(std::move(path)), next_poll_(now) {}
    void poll_when_due(Node& node, std::int64_t now);

private:
    std::string path_;
    std::int64_t next_poll_;
};

}  // namespace vorn
