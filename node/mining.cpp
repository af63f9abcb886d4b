#include "node/mining.hpp"

#include <algorithm>
#include <ostream>

#include "core/errors.hpp"
#include "core/network_profile.hpp"
#include "node/block_production.hpp"
#include "node/mining_job.hpp"
#include "node/mining_mode.hpp"
#include "node/node.hpp"
#include "platform/files.hpp"

namespace vorn {

namespace {

constexpr std::int64_t kModeFilePollInterval = 1'000'000'000;
// A mode name with its line ends is shorter than this; anything longer is not a mode file.
constexpr std::size_t kModeFileReadLimit = 17;

void restart_figures(Node& node, std::int64_t now) {
    node.attempts = 0;
    node.hash_rate = 0;
    node.mining_clock = now;
}

// The development network mines at most one block in each second of the clock, so a node
// there mines about one block a second instead of racing thousands ahead. The pace follows
// the clock, not the tip's timestamp: a burst of requested blocks, or a block a peer stamped
// far ahead, does not stop it.
bool waits_for_pace(const Node& node, std::uint64_t wall_seconds) {
    return kProfile.paced_mining && wall_seconds <= node.last_mined_second;
}

// Mining that cannot stamp its next block within the future-time window waits for the
// clock; the log says so once each time it starts waiting.
void note_clock_wait(Node& node, bool waiting) {
    if (waiting && !node.waiting_for_clock) {
        log_mining_event(node, "mining_waiting", "next block beyond the future-time window");
    }
    node.waiting_for_clock = waiting;
}

void keep_candidate_on_tip(Node& node, std::uint64_t timestamp) {
    if (node.candidate && node.candidate->header.prev == node.chain.tip) return;
    stop_mining(node);
    node.candidate.reset();
    node.candidate = next_candidate(node, node.payout, timestamp);
}

void accept_found(Node& node, const Header& found, std::int64_t now) {
    stop_mining(node);
    Block block = std::move(*node.candidate);
    node.candidate.reset();
    block.header = found;
    accept_mined_block(node, block, now);
    log_new_blocks(node, "mined");
    if (node.count_limited) {
        if (node.mine_count_remaining == 1) {
            node.automatic_mining = false;
            log_mining_event(node, "mining_off", "mine count reached");
        }
        if (node.mine_count_remaining > 0) --node.mine_count_remaining;
    }
}

void measure_hash_rate(Node& node, std::int64_t now) {
    if (now - node.mining_clock < 1'000) return;
    std::uint64_t microseconds = static_cast<std::uint64_t>(now - node.mining_clock) / 1'000;
    node.hash_rate = node.attempts * 1'000'000 / microseconds;
}

// Everything of a tick that may meet a chain-state budget.
void advance(Node& node, std::uint64_t timestamp, std::uint64_t wall_seconds, std::int64_t now) {
    keep_candidate_on_tip(node, timestamp);
    if (!node.job) node.job = std::make_unique<MiningJob>(node.candidate->header, node.workers);
    node.attempts += node.job->take_attempts();
    MiningJob::Result result = node.job->result();
    if (result.failure) std::rethrow_exception(result.failure);
    if (result.found) {
        accept_found(node, *result.found, now);
        node.last_mined_second = wall_seconds;
    }
}

}  // namespace

void start_automatic_mining(Node& node, const KeyId& payout, std::optional<std::uint64_t> count,
                            std::int64_t now) {
    node.payout = payout;
    node.automatic_mining = true;
    node.count_limited = count.has_value();
    node.mine_count_remaining = count.value_or(0);
    restart_figures(node, now);
}

void stop_mining(Node& node) {
    if (!node.job) return;
    node.job->stop();
    node.attempts += node.job->take_attempts();
    if (node.candidate) node.candidate->header.nonce = node.job->next_nonce();
    node.job.reset();
}

void mining_tick(Node& node, std::int64_t now, std::uint64_t wall_seconds, std::ostream& errors) {
    if (!node.automatic_mining) return;
    std::optional<std::uint64_t> timestamp = next_block_timestamp(node, wall_seconds);
    note_clock_wait(node, !timestamp);
    if (!timestamp || waits_for_pace(node, wall_seconds)) {
        stop_mining(node);
        return;
    }
    try {
        advance(node, *timestamp, wall_seconds, now);
    } catch (const ResourceLimit& limit) {
        stop_mining(node);
        node.automatic_mining = false;
        node.candidate.reset();
        errors << "Local mining paused: " << limit.what() << "\n" << std::flush;
        log_mining_event(node, "mining_paused", limit.what());
        return;
    }
    measure_hash_rate(node, now);
}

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
    if (length == 0 || length == kModeFileReadLimit) return;
    std::string_view mode(content, length);
    while (!mode.empty() && (mode.back() == '\n' || mode.back() == '\r')) mode.remove_suffix(1);
    if (std::optional<MiningMode> parsed = parse_mining_mode(mode)) {
        set_mining_mode(node, *parsed, now);
    }
}

void ModeFilePoller::poll_when_due(Node& node, std::int64_t now) {
    if (path_.empty() || now < next_poll_) return;
    poll_mining_mode_file(node, path_, now);
    next_poll_ = now + kModeFilePollInterval;
}

}  // namespace vorn
