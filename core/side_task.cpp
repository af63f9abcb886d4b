#include "core/side_task.hpp"

namespace vorn {

void SideTask::run() {
    if (taken_.exchange(true)) return;
    std::exception_ptr error;
    try {
        task_();
    } catch (...) {
        error = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        error_ = error;
        done_ = true;
    }
    finished_.notify_all();
}

void SideTask::wait() {
    run();
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return done_; });
    if (error_) std::rethrow_exception(error_);
}

}  // namespace vorn
