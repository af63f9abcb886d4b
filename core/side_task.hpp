#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

namespace vorn {

// A task started beside the work its starter goes on with: a free thread may take it, and
// whoever waits for it first runs it when none has, so waiting never depends on a thread
// that is busy or not yet scheduled. The task must not call back into what started it.
class SideTask {
public:
    explicit SideTask(std::function<void()> task) : task_(std::move(task)) {}
    SideTask(const SideTask&) = delete;
    SideTask& operator=(const SideTask&) = delete;

    // Runs the task on this thread unless another thread has taken it already.
    void run();
    // Returns once the task is done, wherever it ran, and raises what it threw.
    void wait();

private:
    std::function<void()> task_;
    std::atomic<bool> taken_{false};
    std::mutex mutex_;  // guards done_ and error_
    std::condition_variable finished_;
    bool done_ = false;
    std::exception_ptr error_;
};

}  // namespace vorn
