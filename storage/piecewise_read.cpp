/*
 * Fills a buffer from a file in pieces whose states move one way, from unread through reading to
 * read or failed, so that the thread winning the first move does the read and the others wait for
 * its outcome.
 */
#include "storage/piecewise_read.hpp"

#include <algorithm>

namespace vorn {

PiecewiseRead::PiecewiseRead(const platform::File& file, std::uint64_t offset,
                             std::span<std::uint8_t> out)
    : file_(file),
      offset_(offset),
      out_(out),
      pieces_((out.size() + kPieceBytes - 1) / kPieceBytes),
      states_(new std::atomic<std::uint8_t>[pieces_]) {
    for (std::size_t i = 0; i < pieces_; ++i) states_[i].store(kUnread);
}

std::span<std::uint8_t> PiecewiseRead::bytes_of(std::size_t index) const {
    const std::size_t start = index * kPieceBytes;
    // The last piece may be short: a buffer of 2.5 MiB makes three pieces, the last of 512 KiB.
    return out_.subspan(start, std::min(kPieceBytes, out_.size() - start));
}

std::span<const std::uint8_t> PiecewiseRead::piece(std::size_t index) const {
    return bytes_of(index);
}

bool PiecewiseRead::ensure(std::size_t index) {
    std::atomic<std::uint8_t>& state = states_[index];
    std::uint8_t expected = kUnread;
    if (state.compare_exchange_strong(expected, kReading)) {
        const bool read = file_.read_at(offset_ + index * kPieceBytes, bytes_of(index));
        {
            // Without the mutex a waiter could test the old state, miss the notification and sleep
            // on.
            std::lock_guard lock(mutex_);
            state.store(read ? kRead : kFailed);
        }
        settled_.notify_all();
        return read;
    }
    // The failed exchange left the state it found in `expected`.
    if (expected == kReading) {
        std::unique_lock lock(mutex_);
        settled_.wait(lock, [&] { return state.load() != kReading; });
    }
    return state.load() == kRead;
}

bool PiecewiseRead::ensure_all() {
    for (std::size_t i = 0; i < pieces_; ++i) {
        if (!ensure(i)) return false;
    }
    return true;
}

}  // namespace vorn
