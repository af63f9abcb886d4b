// The desktop wallet's slow work (scrypt, reading the chain, signing, talking to the node)
// runs here, off the window thread, one task at a time.
//
// Contract, for a window whose thread owns the runner:
// - start() runs a task on a new thread, or returns false and does nothing while the
//   previous one has not finished: a second click never starts a second task.
// - The task returns what the window thread does with its result. The runner posts
//   `message` to the window when the task is over; on that message the window thread calls
//   finish(), which joins the thread and runs that result.
// - The destructor waits for a running task (it is never longer than a chain read or a
//   key derivation) and then drops its result: nothing is posted after it.

#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace vorn::panel {

class TaskRunner {
public:
    using Result = std::function<void()>;
    using Task = std::function<Result()>;

    TaskRunner(HWND window, UINT message) : window_(window), message_(message) {}
    ~TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    bool start(Task task);
    bool idle() const { return !thread_.joinable(); }
    void finish();

private:
    HWND window_;
    UINT message_;
    std::atomic<bool> closing_{false};
    std::mutex mutex_;  // guards result_
    Result result_;
    std::thread thread_;
};

}  // namespace vorn::panel
