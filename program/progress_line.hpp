#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace vorn {

// One line on a terminal that shows how far long work has come ("Loading chain: 1200 of
// ~3500 blocks (34%), 480 blocks/s, 5 s left"), redrawn in place at most five times a second
// and wiped when the work ends or the line is destroyed. A disabled line writes nothing at
// all, so output sent to files and pipes is the same as without it.
class ProgressLine {
public:
    ProgressLine() = default;
    ProgressLine(std::string label, std::ostream& out, bool enabled);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // On standard error, enabled exactly when that is a terminal.
    static ProgressLine on_standard_error(std::string label);

    // `blocks` done so far; `done` of `total` units of the whole work (bytes of a file, say),
    // `total` 0 when the end is unknown. `now` is monotonic nanoseconds.
    void update(std::uint64_t blocks, std::uint64_t done, std::uint64_t total, std::int64_t now);
    void update(std::uint64_t blocks, std::uint64_t done, std::uint64_t total);

    // Wipes the line if one is shown; the next update starts a new measurement.
    void clear();

    bool enabled() const { return out_ != nullptr; }

private:
    std::string label_;
    std::ostream* out_ = nullptr;
    bool started_ = false;
    std::int64_t started_at_ = 0;
    std::int64_t drawn_at_ = 0;
    std::uint64_t first_blocks_ = 0;
    std::size_t shown_width_ = 0;
};

// The text of one progress line; exposed for its tests.
std::string progress_text(const std::string& label, std::uint64_t blocks, std::uint64_t done,
                          std::uint64_t total, std::uint64_t new_blocks,
                          std::int64_t elapsed_nanoseconds);

}  // namespace vorn
