/*
 * Formats the progress of long work and redraws it in place on one terminal line. The first update
 * after construction or clear() sets the starting time and block count, from which progress_text
 * derives the rate and the time left. Later updates are dropped until the redraw interval has
 * passed, and the width last drawn is kept so that a shorter text or a wipe covers it.
 */
#include "program/progress_line.hpp"

#include <chrono>
#include <iostream>

#include "platform/terminal.hpp"

namespace vorn {

namespace {

// Often enough to look alive, rarely enough to cost nothing next to the work it shows.
constexpr std::int64_t kRedrawInterval = 200'000'000;
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::int64_t steady_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Shows the two largest units, rounded down: 75 gives "1 min 15 s" and 3725 gives "1 h 2 min".
std::string duration_text(std::uint64_t seconds) {
    if (seconds < 60) return std::to_string(seconds) + " s";
    if (seconds < 3600)
        return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

}  // namespace

std::string progress_text(const std::string& label, std::uint64_t blocks, std::uint64_t done,
                          std::uint64_t total, std::uint64_t new_blocks,
                          std::int64_t elapsed_nanoseconds) {
    std::string text = label + ": " + std::to_string(blocks);
    // These conditions also guard the divisions by `done` and `total` below.
    const bool share_known = total > 0 && done > 0 && done <= total;
    if (share_known && blocks > 0) {
        // Blocks are spread evenly enough over a file for its share read to estimate them.
        const auto estimate =
            static_cast<std::uint64_t>(double(blocks) * double(total) / double(done));
        // 1200 blocks at 34 of 100 units give "~3529"; the tilde goes once everything is read,
        // when the estimate equals the count.
        text += " of " + std::string(done < total ? "~" : "") + std::to_string(estimate);
    }
    text += " blocks";
    if (share_known) text += " (" + std::to_string(done * 100 / total) + "%)";
    // Under half a second the rate would be erratic, and at zero a division by zero.
    if (elapsed_nanoseconds >= kNanosecondsPerSecond / 2) {
        const double seconds = double(elapsed_nanoseconds) / double(kNanosecondsPerSecond);
        const auto rate = static_cast<std::uint64_t>(double(new_blocks) / seconds);
        text += ", " + std::to_string(rate) + " blocks/s";
        if (share_known && done < total) {
            // Assumes the remaining units go as fast as the past ones: 25 of 100 in 10 seconds
            // leaves 30.
            const double left = seconds * double(total - done) / double(done);
            text += ", " + duration_text(static_cast<std::uint64_t>(left)) + " left";
        }
    }
    return text;
}

// A disabled line is one with a null `out_`. The stream is not owned and must outlive the line,
// whose destructor may still write to it.
ProgressLine::ProgressLine(std::string label, std::ostream& out, bool enabled)
    : label_(std::move(label)), out_(enabled ? &out : nullptr) {}

ProgressLine::~ProgressLine() {
    clear();
}

ProgressLine ProgressLine::on_standard_error(std::string label) {
    return ProgressLine(std::move(label), std::cerr, platform::standard_error_is_terminal());
}

void ProgressLine::update(std::uint64_t blocks, std::uint64_t done, std::uint64_t total,
                          std::int64_t now) {
    if (out_ == nullptr) return;
    if (!started_) {
        started_ = true;
        started_at_ = now;
        first_blocks_ = blocks;
    } else if (now - drawn_at_ < kRedrawInterval) {
        return;
    }
    drawn_at_ = now;
    std::string text =
        progress_text(label_, blocks, done, total, blocks - first_blocks_, now - started_at_);
    // Spaces cover what a longer previous line left; no terminal control codes are needed.
    const std::size_t width = text.size();
    if (width < shown_width_) text.append(shown_width_ - width, ' ');
    *out_ << '\r' << text << std::flush;
    // The width without padding is stored: after 40 characters, a text of 35 gets five spaces, and
    // the next is measured against 35.
    shown_width_ = width;
}

void ProgressLine::update(std::uint64_t blocks, std::uint64_t done, std::uint64_t total) {
    update(blocks, done, total, steady_now());
}

void ProgressLine::clear() {
    if (out_ != nullptr && shown_width_ > 0) {
        *out_ << '\r' << std::string(shown_width_, ' ') << '\r' << std::flush;
    }
    shown_width_ = 0;
    started_ = false;
}

}  // namespace vorn
