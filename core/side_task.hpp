#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

namespace vorn {

// Work started beside what its starter goes on with: `count` items, each run once, that free
// threads take one at a time. Whoever waits for it runs the items no thread has taken, so
// waiting never depends on a thread that is busy or not yet scheduled. After an item throws,
// the items not yet taken are skipped. Items must not call back into what started them, and
// one thread, the starter, waits.
class SideTask {
public:
    // One item.
    explicit SideTask(std::function<void()> task);
    SideTask(std::size_t count, std::function<void(std::size_t)> item);
    SideTask(const SideTask&) = delete;
    SideTask& operator=(const SideTask&) = delete;

    // Takes and runs one item on this thread; false when none was left to take.
    bool run_one();
    // Runs items on this thread until none is left to take.
    void run();
    bool all_taken() const { return next_.load() >= count_; }
    bool done() const;
    // Returns once every item is done, wherever it ran, and raises what the first failing
    // item threw.
    void wait();
    // Skips the items no thread has taken and returns once those taken are done, raising
    // nothing: for a starter that is unwinding and needs only that nothing still runs.
    void abandon();

private:
    const std::size_t count_;
    std::function<void(std::size_t)> item_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> failed_{false};
    mutable std::mutex mutex_;  // guards finished_ and error_
    std::condition_variable all_finished_;
    // Items taken and done, run or skipped.
    std::size_t finished_ = 0;
    std::exception_ptr error_;
};

}  // namespace vorn
