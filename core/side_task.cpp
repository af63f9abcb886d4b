/*
 * Shares numbered items among the threads that call in: an atomic counter hands out indexes, and a
 * mutex guards the finished count and first error. wait helps with the work and rethrows that
 * error; abandon stops new claims.
 */
#include "core/side_task.hpp"

#include <algorithm>

namespace vorn {

SideTask::SideTask(std::function<void()> task)
    : count_(1), item_([task = std::move(task)](std::size_t) { task(); }) {}

SideTask::SideTask(std::size_t count, std::function<void(std::size_t)> item)
    : count_(count), item_(std::move(item)) {}

bool SideTask::run_one() {
    const std::size_t index = next_.fetch_add(1);
    if (index >= count_) return false;
    std::exception_ptr error;
    // After a failure, later items are still claimed and counted but not run, so wait can reach
    // count_.
    if (!failed_.load()) {
        try {
            item_(index);
        } catch (...) {
            error = std::current_exception();
            failed_.store(true);
        }
    }
    {
        std::lock_guard lock(mutex_);
        if (error && !error_) error_ = error;
        ++finished_;
    }
    all_finished_.notify_all();
    return true;
}

void SideTask::run() {
    while (run_one()) {
    }
}

bool SideTask::done() const {
    std::lock_guard lock(mutex_);
    return finished_ == count_;
}

void SideTask::wait() {
    run();
    std::unique_lock lock(mutex_);
    all_finished_.wait(lock, [this] { return finished_ == count_; });
    if (error_) std::rethrow_exception(error_);
}

void SideTask::abandon() {
    // The old counter value is how many items were claimed, capped because calls that found
    // nothing also raise it.
    const std::size_t taken = std::min(next_.exchange(count_), count_);
    std::unique_lock lock(mutex_);
    all_finished_.wait(lock, [&] { return finished_ == taken; });
}

}  // namespace vorn
