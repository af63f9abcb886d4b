#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "core/signature_check.hpp"

namespace vorn {

// Verifies a block's signatures, and runs the rest of its chain-independent work, on a fixed
// set of threads, started once and kept for the life of the pool, so a long replay pays for
// thread start-up once rather than per block.
//
// `workers` threads take part in every batch and the calling thread is one of them: a pool
// of N starts N - 1 helpers, and a pool of 1 verifies on the caller alone. The caller
// returns once every job that was started is done, without waiting for helpers that never
// got to the batch (on a busy machine they may not run for a while); calls from several
// threads take turns. A batch stops
// early once one signature fails. An exception thrown while verifying (only a failed
// allocation can) reaches the caller after the batch has stopped.
//
// Destroying the pool stops and joins its helpers; no batch may be running then.
class WorkerPool final : public SignatureChecker {
public:
    explicit WorkerPool(std::size_t workers);
    ~WorkerPool() override;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    bool verify_all(std::span<const SignatureJob> jobs) override;
    void run_each(std::size_t count, const std::function<void(std::size_t)>& task) override;
    // Helpers take side items, oldest task first, whenever no batch wants them; a batch
    // started while a helper runs an item goes on without it until the item is done.
    std::shared_ptr<SideTask> start_each_beside(std::size_t count,
                                                std::function<void(std::size_t)> task) override;
    std::size_t workers() const { return helpers_.size() + 1; }

private:
    // One call's items; `item` reports whether its item holds. Helpers hold the batch by
    // shared pointer: one that wakes after the call has returned finds nothing left to
    // claim and never touches the items.
    struct Batch {
        std::size_t count = 0;
        std::function<bool(std::size_t)> item;
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        // Claimed jobs that are done, verified or skipped after a failure.
        std::atomic<std::size_t> finished{0};
        std::mutex mutex;
        std::condition_variable all_finished;
        std::exception_ptr error;
    };

    // Whether every item held; the first exception thrown is rethrown instead.
    bool run_batch(std::size_t count, std::function<bool(std::size_t)> item);
    void help();
    // Whether a side task has items to take; drops those that have none. Under state_.
    bool side_waiting();
    static void work_on(Batch& batch);

    std::vector<std::thread> helpers_;
    // Serialises calls.
    std::mutex submit_;
    // Guards current_, generation_, sides_ and stopping_.
    std::mutex state_;
    std::condition_variable batch_ready_;
    std::shared_ptr<Batch> current_;
    // Side tasks with items no thread has taken yet, oldest first; the waiter of each runs
    // what no helper takes.
    std::deque<std::shared_ptr<SideTask>> sides_;
    std::uint64_t generation_ = 0;
    bool stopping_ = false;
    // Counts what was posted (batches, side tasks, the stop), so that an idle helper can
    // watch for work without the lock before it sleeps.
    std::atomic<std::uint64_t> posted_{0};
};

// One worker per logical processor, at least one.
std::size_t pool_workers();

}  // namespace vorn
