#pragma once

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace vorn {

// One field of a log line: `key=value`, the value quoted when it holds a space, a quote, an
// equals sign or a backslash, and control characters shown as \xNN.
struct LogField {
    std::string_view key;
    std::string value;
};

// The node's event log, CHAIN.log beside its chain: one line per event, "2025-01-31T09:15:02.
// 481Z event key=value ...", in UTC. When the next line would take the file past its limit
// it becomes CHAIN.log.1 (replacing the one before) and a new file starts. Only the node
// holding the chain's lock writes it.
//
// Logging never stops the node and never changes what the node prints, with one exception:
// the first time the file cannot be opened, written or rotated, one line "Node log off: "
// and the reason goes to `errors`, and the log stays off for the rest of the run. Nothing
// secret is ever passed to it.
class NodeLog {
public:
    // Enough for days of a busy node; the old file keeps as much again.
    static constexpr std::uint64_t kRotationBytes = 8u << 20;

    // A log that is off and writes nothing.
    NodeLog() = default;
    NodeLog(std::string path, std::ostream& errors, std::uint64_t rotation_bytes = kRotationBytes);
    NodeLog(NodeLog&&) noexcept = default;
    NodeLog& operator=(NodeLog&&) noexcept = default;

    void write(std::string_view event, std::initializer_list<LogField> fields) noexcept;

    bool on() const { return file_.is_open(); }

private:
    void turn_off(const std::string& reason) noexcept;
    bool rotate() noexcept;

    std::string path_;
    std::ostream* errors_ = nullptr;
    std::uint64_t rotation_bytes_ = kRotationBytes;
    platform::File file_;
    std::uint64_t size_ = 0;
};

// The file's path for the chain at `chain_path`: that path with ".log" appended.
std::string node_log_path(std::string_view chain_path);

// One line of the log without its timestamp and line end; exposed for its tests.
std::string log_line_text(std::string_view event, std::initializer_list<LogField> fields);

// A UTC timestamp with milliseconds for `unix_milliseconds`: "1970-01-01T00:00:00.000Z".
std::string utc_timestamp(std::int64_t unix_milliseconds);

}  // namespace vorn
