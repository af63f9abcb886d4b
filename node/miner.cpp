/*
 * Advances mining one step per tick: it chooses a timestamp, keeps a candidate on the tip and a
 * job searching it, and has a found block accepted. The state lives in node.miner and carries over
 * from tick to tick. A job ends through stop_mining, which must run before the candidate is
 * replaced or dropped, because it writes the next nonce back into it. The mode file steers the
 * same state through the functions that change mode and payee.
 */
#include "node/miner.hpp"

#include <algorithm>
#include <ostream>

#include "core/address.hpp"
#include "core/errors.hpp"
#include "core/network_profile.hpp"
#include "node/block_production.hpp"
#include "node/mining_job.hpp"
#include "node/node.hpp"
#include "platform/files.hpp"
#include "platform/processors.hpp"

namespace vorn {

namespace {

constexpr std::int64_t kModeFilePollInterval = 1'000'000'000;
// A mode name and a payee address with their line ends are shorter than this; anything
// longer is not a mode file.
constexpr std::size_t kModeFileReadLimit = 160;

// The rate is attempts divided by the time since the clock, so the two must restart together.
void restart_figures(Node& node, std::int64_t now) {
    node.miner.attempts = 0;
    node.miner.hash_rate = 0;
    node.miner.clock = now;
}

// The development network mines at most one block in each second of the clock, so a node
// there mines about one block a second instead of racing thousands ahead. The pace follows
// the clock, not the tip's timestamp: a burst of requested blocks, or a block a peer stamped
// far ahead, does not stop it.
bool waits_for_pace(const Node& node, std::uint64_t wall_seconds) {
    // After a block in second 100, mining waits through 100 and may go on at 101. A clock set back
    // also waits until it has passed the stored second.
    return kProfile.paced_mining && wall_seconds <= node.miner.last_mined_second;
}

// Mining that cannot stamp its next block within the future-time window waits for the
// clock; the log says so once each time it starts waiting.
void note_clock_wait(Node& node, bool waiting) {
    if (waiting && !node.miner.waiting_for_clock) {
        log_mining_event(node, "mining_waiting", "next block beyond the future-time window");
    }
    node.miner.waiting_for_clock = waiting;
}

void keep_candidate_on_tip(Node& node, std::uint64_t timestamp) {
    // A candidate already on the tip is kept as it is, even when `timestamp` has moved on; the new
    // value only goes into a newly built block.
    if (node.miner.candidate && node.miner.candidate->header.prev == node.chain.tip) return;
    stop_mining(node);
    // Cleared before building, so that a failure in next_candidate leaves no candidate of the old
    // tip behind.
    node.miner.candidate.reset();
    node.miner.candidate = next_candidate(node, node.miner.payout, timestamp);
}

void accept_found(Node& node, const Header& found, std::int64_t now) {
    stop_mining(node);
    Block block = std::move(*node.miner.candidate);
    // Moving from an optional leaves it engaged, so without the reset the emptied block would
    // still count as a candidate.
    node.miner.candidate.reset();
    block.header = found;
    accept_mined_block(node, block, now);
    log_new_blocks(node, "mined");
    // With a count of 2, the first block leaves 1; the second switches automatic mining off and
    // leaves 0. The test before the decrement keeps the unsigned count from wrapping.
    if (node.miner.count_limited) {
        if (node.miner.count_remaining == 1) {
            node.miner.automatic = false;
            log_mining_event(node, "mining_off", "mine count reached");
        }
        if (node.miner.count_remaining > 0) --node.miner.count_remaining;
    }
}

void measure_hash_rate(Node& node, std::int64_t now) {
    // Below one microsecond the divisor would be zero. The rate is an average since the last
    // restart: 500,000 attempts in 2 seconds give 500,000 * 1,000,000 / 2,000,000 = 250,000 per
    // second.
    if (now - node.miner.clock < 1'000) return;
    std::uint64_t microseconds = static_cast<std::uint64_t>(now - node.miner.clock) / 1'000;
    node.miner.hash_rate = node.miner.attempts * 1'000'000 / microseconds;
}

// Everything of a tick that may meet a chain-state budget.
void advance(Node& node, std::uint64_t timestamp, std::uint64_t wall_seconds, std::int64_t now) {
    keep_candidate_on_tip(node, timestamp);
    // A running job is left alone across ticks. A new one reads the worker count here and starts
    // from the nonce the previous job left in the candidate.
    if (!node.miner.job)
        node.miner.job =
            std::make_unique<MiningJob>(node.miner.candidate->header, node.miner.workers);
    node.miner.attempts += node.miner.job->take_attempts();
    MiningJob::Result result = node.miner.job->result();
    // Brings a worker's exception onto this thread, where mining_tick handles a ResourceLimit and
    // lets other kinds through to its caller.
    if (result.failure) std::rethrow_exception(result.failure);
    if (result.found) {
        accept_found(node, *result.found, now);
        // Set only once acceptance has returned, so a block that failed to be accepted does not
        // use up its second.
        node.miner.last_mined_second = wall_seconds;
    }
}

}  // namespace

// Compares with the names mining_mode_name gives, so the spelling is kept in one place. The match
// is exact: "Low" or "low " names no mode.
std::optional<MiningMode> parse_mining_mode(std::string_view text) {
    for (MiningMode mode : {MiningMode::low, MiningMode::medium, MiningMode::high}) {
        if (text == mining_mode_name(mode)) return mode;
    }
    return std::nullopt;
}

MiningMode mining_mode_from_text(std::string_view text) {
    std::optional<MiningMode> mode = parse_mining_mode(text);
    require(mode.has_value(), "mining mode must be low, medium or high");
    return *mode;
}

std::string_view mining_mode_name(MiningMode mode) {
    switch (mode) {
        case MiningMode::low:
            return "low";
        case MiningMode::medium:
            return "medium";
        case MiningMode::high:
            return "high";
    }
    return "medium";
}

// The result is at least 1. With 8 processors medium gives 4 and high 7; with 3 they give 1 and 2.
// The cap applies before the mode does, so 1,000 processors give 128 and 255.
std::uint32_t mining_threads_for_mode(MiningMode mode, std::uint32_t hardware_concurrency) {
    const std::uint32_t usable =
        hardware_concurrency == 0 ? 1 : std::min(hardware_concurrency, 256u);
    switch (mode) {
        case MiningMode::low:
            return 1;
        case MiningMode::medium:
            return hardware_concurrency < 4 ? 1 : usable / 2;
        case MiningMode::high:
            return hardware_concurrency < 2 ? 1 : usable - 1;
    }
    return 1;
}

std::uint32_t hardware_concurrency() {
    return platform::logical_processors();
}

void set_mining_mode(Node& node, MiningMode mode, std::int64_t now) {
    // The mode file is polled repeatedly and usually names the current mode; without this return
    // each poll would stop the job and clear the figures.
    if (mode == node.miner.mode) return;
    const std::uint32_t workers = mining_threads_for_mode(mode, hardware_concurrency());
    stop_mining(node);
    node.miner.mode = mode;
    node.miner.workers = workers;
    restart_figures(node, now);
    log_mining_mode(node);
}

std::optional<std::uint64_t> next_block_timestamp(const Node& node, std::uint64_t wall_seconds) {
    const ChainState& chain = node.chain;
    // Unpaced, a tip stamped 1,000 gives 1,001 when the clock says 990, and 1,500 when it says
    // 1,500. At clock 990 the window ends at 8,190, so a tip stamped 8,190 yields nothing.
    const std::uint64_t earliest = kProfile.paced_mining ? median_time_past(chain, chain.tip) + 1
                                                         : chain.tip_entry().header.timestamp + 1;
    const std::uint64_t timestamp = std::max(earliest, wall_seconds);
    if (timestamp > wall_seconds + kFutureTimeWindow) return std::nullopt;
    return timestamp;
}

Block next_candidate(const Node& node, const KeyId& payout, std::uint64_t timestamp) {
    return build_candidate(node.chain, payout, timestamp, node.mempool.transactions(),
                           *node.signatures);
}

// Leaves a running job and its candidate alone, and keep_candidate_on_tip does not compare payees.
// A caller that changes the payee must therefore stop the job and drop the candidate first, as
// set_mining_payee does.
void start_automatic_mining(Node& node, const KeyId& payout, std::optional<std::uint64_t> count,
                            std::int64_t now) {
    node.miner.payout = payout;
    node.miner.automatic = true;
    node.miner.count_limited = count.has_value();
    node.miner.count_remaining = count.value_or(0);
    restart_figures(node, now);
}

void stop_mining(Node& node) {
    if (!node.miner.job) return;
    // The job is stopped before its attempts and next nonce are read, so that both are final.
    node.miner.job->stop();
    node.miner.attempts += node.miner.job->take_attempts();
    if (node.miner.candidate) node.miner.candidate->header.nonce = node.miner.job->next_nonce();
    node.miner.job.reset();
}

void mining_tick(Node& node, std::int64_t now, std::uint64_t wall_seconds, std::ostream& errors) {
    if (!node.miner.automatic) return;
    std::optional<std::uint64_t> timestamp = next_block_timestamp(node, wall_seconds);
    note_clock_wait(node, !timestamp);
    // The candidate survives this pause, so if the tip has not moved, the next job continues on
    // it.
    if (!timestamp || waits_for_pace(node, wall_seconds)) {
        stop_mining(node);
        return;
    }
    try {
        advance(node, *timestamp, wall_seconds, now);
    } catch (const ResourceLimit& limit) {
        stop_mining(node);
        // Later ticks return at once until automatic mining is switched on again, so the message
        // is not repeated every pass.
        node.miner.automatic = false;
        node.miner.candidate.reset();
        errors << "Local mining paused: " << limit.what() << "\n" << std::flush;
        log_mining_event(node, "mining_paused", limit.what());
        return;
    }
    measure_hash_rate(node, now);
}

namespace {

struct ModeFile {
    MiningMode mode;
    // Absent: no payee line; holding nothing: "none".
    std::optional<std::optional<KeyId>> payee;
};

std::string_view without_line_ends(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

std::optional<ModeFile> parse_mode_file(std::string_view text) {
    // Trailing line ends go first, so "low\n" has no line break left and counts as having no payee
    // line. In "high\r\n" followed by an address, the carriage return is stripped from the mode
    // name separately.
    text = without_line_ends(text);
    const std::string_view::size_type end = text.find('\n');
    std::optional<MiningMode> mode = parse_mining_mode(without_line_ends(text.substr(0, end)));
    if (!mode) return std::nullopt;
    if (end == std::string_view::npos) return ModeFile{*mode, std::nullopt};
    std::string_view payee = text.substr(end + 1);
    if (payee == "none") return ModeFile{*mode, std::optional<KeyId>()};
    try {
        return ModeFile{*mode, decode_address(payee, kProfile.network)};
    } catch (const std::exception&) {
        // A payee that does not decode rejects the whole file, so its mode is not applied either.
        return std::nullopt;
    }
}

// Moves automatic mining to `payout`, or turns it on for it; a count limit stays.
void set_mining_payee(Node& node, const KeyId& payout, std::int64_t now) {
    // Repeated polls naming the current payee must not discard the candidate and the work on it.
    if (node.miner.automatic && node.miner.payout == payout) return;
    stop_mining(node);
    node.miner.candidate.reset();
    std::optional<std::uint64_t> count;
    // Read before start_automatic_mining overwrites it: a run with 3 blocks left keeps 3 for the
    // new payee, while mining that was off starts without a limit.
    if (node.miner.automatic && node.miner.count_limited) count = node.miner.count_remaining;
    start_automatic_mining(node, payout, count, now);
}

}  // namespace

void poll_mining_mode_file(Node& node, const std::string& path, std::int64_t now) {
    char content[kModeFileReadLimit] = {};
    std::size_t length = 0;
    platform::File file = platform::open_for_reading(platform::native_path(path));
    if (file.is_open()) {
        std::optional<std::uint64_t> size = file.size();
        length =
            size ? static_cast<std::size_t>(std::min<std::uint64_t>(*size, kModeFileReadLimit)) : 0;
        if (!file.read_at(0, std::span(reinterpret_cast<std::uint8_t*>(content), length))) {
            length = 0;
        }
    }
    // A full buffer may hold only the start of a longer file, so it is refused rather than parsed
    // as cut-off text.
    if (length == 0 || length == kModeFileReadLimit) return;
    std::optional<ModeFile> parsed = parse_mode_file(std::string_view(content, length));
    if (!parsed) return;
    set_mining_mode(node, parsed->mode, now);
    if (parsed->payee) set_mining_payee(node, **parsed->payee, now);
    if (parsed->payee && !*parsed->payee && node.miner.automatic) {
        stop_mining(node);
        node.miner.automatic = false;
        node.miner.candidate.reset();
    }
}

void ModeFilePoller::poll_when_due(Node& node, std::int64_t now) {
    if (path_.empty() || now < next_poll_) return;
    poll_mining_mode_file(node, path_, now);
    // Counted from this poll, not from when it was due, so a late pass causes no burst: a poll due
    // at 5 s but made at 7.2 s is followed by one at 8.2 s.
    next_poll_ = now + kModeFilePollInterval;
}

}  // namespace vorn
