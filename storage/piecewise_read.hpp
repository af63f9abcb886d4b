#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "platform/files.hpp"

namespace vorn {

// A part of a file read into memory a piece at a time by whichever thread needs a piece
// first, so that one thread can hash what another is still reading, and no thread ever
// waits on a read that no running thread has started. The file and the memory must outlive
// every use.
class PiecewiseRead {
public:
    static constexpr std::size_t kPieceBytes = std::size_t(1) << 20;

    PiecewiseRead(const platform::File& file, std::uint64_t offset, std::span<std::uint8_t> out);
    PiecewiseRead(const PiecewiseRead&) = delete;
    PiecewiseRead& operator=(const PiecewiseRead&) = delete;

    std::size_t pieces() const { return pieces_; }
    std::span<const std::uint8_t> piece(std::size_t index) const;
    // Whether piece `index` lies read in memory: read here unless another thread has started
    // it, and then waited for. False, on every thread that asks, when its read failed.
    bool ensure(std::size_t index);
    // Ensures every piece in order; whether all were read.
    bool ensure_all();

private:
    enum : std::uint8_t { kUnread, kReading, kRead, kFailed };

    std::span<std::uint8_t> bytes_of(std::size_t index) const;

    const platform::File& file_;
    const std::uint64_t offset_;
    const std::span<std::uint8_t> out_;
    const std::size_t pieces_;
    std::unique_ptr<std::atomic<std::uint8_t>[]> states_;
    std::mutex mutex_;  // for waiting on a piece another thread reads
    std::condition_variable settled_;
};

}  // namespace vorn
