/*
 * Runs one task at a time on its own thread; the runner counts as busy until finish() joins that
 * thread, even if the task has already returned.
 */
#include "launcher/panel/task_runner.hpp"

#include <utility>

namespace vorn::panel {

TaskRunner::~TaskRunner() {
    closing_ = true;
    if (thread_.joinable()) thread_.join();
}

bool TaskRunner::start(Task task) {
    if (!idle() || closing_) return false;
    thread_ = std::thread([this, task = std::move(task)] {
        Result result = task();
        {
            std::lock_guard lock(mutex_);
            result_ = std::move(result);
        }
        if (!closing_) ::PostMessageW(window_, message_, 0, 0);
    });
    return true;
}

void TaskRunner::finish() {
    if (thread_.joinable()) thread_.join();
    // Runs after the join and outside the lock, so a result may start another task.
    Result result;
    {
        std::lock_guard lock(mutex_);
        result.swap(result_);
    }
    if (result) result();
}

}  // namespace vorn::panel
