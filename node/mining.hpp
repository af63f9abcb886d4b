#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "core/bytes.hpp"

namespace vorn {

struct Node;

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

// The mode file: a mode name optionally followed by carriage returns and line feeds. Its
// first 17 bytes are read; an unreadable or empty file, 17 bytes or more, or any other text
// change nothing. A new mode stops the job and restarts the figures at `now`.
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
