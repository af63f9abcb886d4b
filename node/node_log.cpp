/*
 * Formats events as single text lines and appends them to a file of limited size. NodeLog::write
 * builds the complete line, lets rotate move a full file aside, and writes at offset size_, which
 * must match the end of the file. Any failure leads to turn_off, which closes the file; a closed
 * file is what makes on() false and later writes return at once.
 */
#include "node/node_log.hpp"

#include <chrono>
#include <cstdio>
#include <ostream>

#include "text/utf8.hpp"

namespace vorn {

namespace {

// An empty value is quoted too, so it shows as key="" and not as a key with nothing after it.
// Control characters are not looked for here; log_line_text notices them by comparing the escaped
// text.
bool needs_quotes(std::string_view value) {
    if (value.empty()) return true;
    for (char c : value) {
        if (c == ' ' || c == '"' || c == '=' || c == '\\') return true;
    }
    return false;
}

// Reasons may carry text that came from another node; it never reaches a terminal raw, and
// a value keeps to its line and its quotes.
std::string escaped(std::string_view value) {
    // Quotes and backslashes are escaped before control characters. In the other order the
    // backslash of an inserted \x0a would itself be doubled.
    std::string quoted;
    for (char c : value) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    std::string out;
    for (char c : text::escape_control_characters(quoted)) {
        if (c == '\n') {
            out += "\\x0a";
        } else {
            out += c;
        }
    }
    return out;
}

// Wall-clock time can be set back, so the order of lines, not their timestamps, tells the order of
// events.
std::int64_t wall_milliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string node_log_path(std::string_view chain_path) {
    return std::string(chain_path) + ".log";
}

std::string utc_timestamp(std::int64_t unix_milliseconds) {
    using namespace std::chrono;
    const sys_time<milliseconds> time{milliseconds(unix_milliseconds)};
    // floor rounds down even before 1970, which keeps the time of day from being negative: -1 ms
    // gives 1969-12-31T23:59:59.999Z.
    const sys_days day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss<milliseconds> clock(time - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                  int(clock.minutes().count()), int(clock.seconds().count()),
                  int(clock.subseconds().count()));
    return text;
}

std::string log_line_text(std::string_view event, std::initializer_list<LogField> fields) {
    std::string line(event);
    for (const LogField& field : fields) {
        line += ' ';
        line += field.key;
        line += '=';
        const std::string value = escaped(field.value);
        // Any value that escaping changed is quoted as well. Keys and the event name are written
        // as they are, so callers must pass plain words.
        if (needs_quotes(field.value) || value != field.value) {
            line += '"' + value + '"';
        } else {
            line += value;
        }
    }
    return line;
}

// Only the address of `errors` is kept, so the stream must outlive the log.
NodeLog::NodeLog(std::string path, std::ostream& errors, std::uint64_t rotation_bytes)
    : path_(std::move(path)), errors_(&errors), rotation_bytes_(rotation_bytes) {
    file_ = platform::open_or_create_for_writing(platform::native_path(path_));
    std::optional<std::uint64_t> size = file_.is_open() ? file_.size() : std::nullopt;
    if (!size) {
        turn_off("cannot open " + path_);
        return;
    }
    // Writing resumes at the end of what the file already holds.
    size_ = *size;
}

void NodeLog::write(std::string_view event, std::initializer_list<LogField> fields) noexcept {
    if (!file_.is_open()) return;
    try {
        const std::string line =
            utc_timestamp(wall_milliseconds()) + " " + log_line_text(event, fields) + "\n";
        // An empty file is never rotated, so a line longer than the limit is still written. With a
        // limit of 100 and 80 bytes used, a line of 20 fits and one of 21 rotates.
        if (size_ > 0 && size_ + line.size() > rotation_bytes_ && !rotate()) return;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
        if (!file_.write_at(size_, std::span(bytes, line.size()))) {
            turn_off("cannot write " + path_);
            return;
        }
        size_ += line.size();
    } catch (const std::exception&) {
        turn_off("cannot write " + path_);
    }
}

bool NodeLog::rotate() noexcept {
    // Closed before the move, since Windows can refuse to rename an open file.
    file_.close();
    const std::string old_path = path_ + ".1";
    if (platform::replace_file(platform::native_path(path_), platform::native_path(old_path)) ==
        platform::ReplaceStatus::move_failed) {
        turn_off("cannot rotate " + path_);
        return false;
    }
    file_ = platform::open_or_create_for_writing(platform::native_path(path_));
    std::optional<std::uint64_t> size = file_.is_open() ? file_.size() : std::nullopt;
    if (!size) {
        turn_off("cannot open " + path_);
        return false;
    }
    // Offsets start again from the new file's size; keeping the old value would leave a gap at its
    // start.
    size_ = *size;
    return true;
}

void NodeLog::turn_off(const std::string& reason) noexcept {
    file_.close();
    // Null after the first report, and in a default-constructed log, so the message appears at
    // most once.
    if (errors_ == nullptr) return;
    try {
        *errors_ << "Node log off: " << reason << "\n" << std::flush;
    } catch (...) {
        // Standard error is gone too; there is nobody left to tell.
    }
    errors_ = nullptr;
}

}  // namespace vorn
