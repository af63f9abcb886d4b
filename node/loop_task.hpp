#pragma once

#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include "platform/wakeup.hpp"

namespace vorn {

// Blocking work on a thread of its own whose result the serve loop collects without ever
// waiting for it. The work gets copies of its inputs and touches no node state. Once its
// result (a value or the failure it threw) is ready, the task signals the loop's wakeup, so
// the loop's wait ends with the result already visible: the loop never sleeps past a
// finished task.
template <typename T>
class LoopTask {
public:
    // An empty handle: nothing started.
    LoopTask() = default;

    // Starts `work` at once; a thread that cannot be started throws std::system_error.
    // `wakeup` must outlive the task, which its destructor guarantees by joining.
    template <typename Work>
    LoopTask(Work work, platform::Wakeup& wakeup) {
        std::packaged_task<T()> task(std::move(work));
        result_ = task.get_future();
        thread_ = std::jthread([task = std::move(task), &wakeup]() mutable {
            task();
            wakeup.signal();
        });
    }

    bool started() const { return result_.valid(); }

    bool ready() const {
        return started() && result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    // The result of a ready task; a failure of the work is thrown here. The thread, whose
    // work is done, is joined first (it has at most the wakeup to signal), so the loop holds
    // the result alone: a failure's exception object is never released on the other thread
    // while the loop still reads it.
    T take() {
        if (thread_.joinable()) thread_.join();
        return result_.get();
    }

private:
    std::future<T> result_;
    // Declared last so that it is destroyed first: the thread is joined before the result
    // it writes to goes away. Every task is bounded by its socket deadlines.
    std::jthread thread_;
};

}  // namespace vorn
