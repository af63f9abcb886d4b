#include "parallel/worker_pool.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/processors.hpp"

namespace vorn {

namespace {

// How long a thread that runs out of work watches for more before it sleeps. Chain work
// comes in bursts a block apart (a batch of signatures, then the block's serial rules, then
// the next batch), and a sleeping thread takes tens of microseconds to wake, more on a
// virtual machine: across a replay that cost a two-worker pool a few percent.
constexpr std::chrono::microseconds kWatchBeforeSleeping{250};

void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Spins until `ready` holds or the watch is over; whether it holds.
template <typename Ready>
bool watch_for(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + kWatchBeforeSleeping;
    while (true) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) return true;
            spin_pause();
        }
        if (std::chrono::steady_clock::now() >= until) return ready();
    }
}

}  // namespace

WorkerPool::WorkerPool(std::size_t workers) {
    const std::size_t helpers = std::max<std::size_t>(workers, 1) - 1;
    helpers_.reserve(helpers);
    try {
        for (std::size_t i = 0; i < helpers; ++i) helpers_.emplace_back([this] { help(); });
    } catch (...) {
        {
            std::lock_guard lock(state_);
            stopping_ = true;
        }
        batch_ready_.notify_all();
        for (std::thread& helper : helpers_) helper.join();
        throw;
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(state_);
        stopping_ = true;
        posted_.fetch_add(1);
    }
    batch_ready_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
}

bool WorkerPool::verify_all(std::span<const SignatureJob> jobs) {
    // Waking helpers costs more than a single verification saves.
    if (helpers_.empty() || jobs.size() < 2) {
        return std::all_of(jobs.begin(), jobs.end(), verify_signature);
    }
    return run_batch(jobs.size(), [jobs](std::size_t i) { return verify_signature(jobs[i]); });
}

void WorkerPool::run_each(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (helpers_.empty() || count < 2) {
        SignatureChecker::run_each(count, task);
        return;
    }
    run_batch(count, [&task](std::size_t i) {
        task(i);
        return true;
    });
}

std::shared_ptr<SideTask> WorkerPool::start_each_beside(std::size_t count,
                                                        std::function<void(std::size_t)> task) {
    if (helpers_.empty()) return SignatureChecker::start_each_beside(count, std::move(task));
    auto side = std::make_shared<SideTask>(count, std::move(task));
    {
        std::lock_guard lock(state_);
        sides_.push_back(side);
        posted_.fetch_add(1);
    }
    batch_ready_.notify_one();
    return side;
}

bool WorkerPool::run_batch(std::size_t count, std::function<bool(std::size_t)> item) {
    std::lock_guard turn(submit_);
    auto batch = std::make_shared<Batch>();
    batch->count = count;
    batch->item = std::move(item);
    {
        std::lock_guard lock(state_);
        current_ = batch;
        ++generation_;
        posted_.fetch_add(1);
    }
    batch_ready_.notify_all();
    work_on(*batch);

    // Closes the batch: a later claim gets nothing, so exactly the items claimed until now
    // must finish before the items may go.
    const std::size_t claimed = std::min(batch->next.exchange(count), count);
    if (!watch_for([&] { return batch->finished.load() == claimed; })) {
        std::unique_lock lock(batch->mutex);
        batch->all_finished.wait(lock, [&] { return batch->finished.load() == claimed; });
    }
    {
        std::lock_guard lock(state_);
        current_.reset();
    }
    if (batch->error) std::rethrow_exception(batch->error);
    return !batch->failed.load();
}

void WorkerPool::work_on(Batch& batch) {
    while (true) {
        const std::size_t index = batch.next.fetch_add(1);
        if (index >= batch.count) return;
        if (!batch.failed.load()) {
            try {
                if (!batch.item(index)) batch.failed.store(true);
            } catch (...) {
                std::lock_guard lock(batch.mutex);
                if (!batch.error) batch.error = std::current_exception();
                batch.failed.store(true);
            }
        }
        std::lock_guard lock(batch.mutex);
        batch.finished.fetch_add(1);
        batch.all_finished.notify_all();
    }
}

bool WorkerPool::side_waiting() {
    while (!sides_.empty() && sides_.front()->all_taken()) sides_.pop_front();
    return !sides_.empty();
}

void WorkerPool::help() {
    std::uint64_t seen = 0;
    while (true) {
        std::shared_ptr<Batch> batch;
        std::shared_ptr<SideTask> side;
        {
            std::unique_lock lock(state_);
            const auto has_work = [&] {
                return stopping_ || generation_ != seen || side_waiting();
            };
            if (!has_work()) {
                const std::uint64_t posted = posted_.load();
                lock.unlock();
                watch_for([&] { return posted_.load() != posted; });
                lock.lock();
                batch_ready_.wait(lock, has_work);
            }
            if (stopping_) return;
            // A batch first: its caller waits for it, while side work is waited for later.
            if (generation_ != seen) {
                seen = generation_;
                batch = current_;
            } else {
                side = sides_.front();
            }
        }
        if (batch) work_on(*batch);
        // One item at a time, so that a batch posted meanwhile gets this thread next.
        if (side) side->run_one();
    }
}

std::size_t pool_workers() {
    return std::max<std::uint32_t>(platform::logical_processors(), 1);
}

}  // namespace vorn
