/*
 * Verifies a batch of signatures on the calling thread and a fixed set of helpers. verify_all
 * publishes the batch under state_ and raises generation_, which sends each helper through it
 * once. The threads claim indexes from next_ until the jobs run out or one fails. The caller
 * returns or rethrows only after busy_helpers_ falls to zero.
 */
#include "parallel/signature_pool.hpp"

#include <algorithm>
#include <utility>

#include "platform/processors.hpp"

namespace vorn {

SignaturePool::SignaturePool(std::size_t workers) {
    // Raised to one before subtracting, since an unsigned zero would wrap: 0 workers give no
    // helpers, 4 give 3.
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
        // A constructor that throws gets no destructor call, and destroying a joinable std::thread
        // terminates the process.
        for (std::thread& helper : helpers_) helper.join();
        throw;
    }
}

SignaturePool::~SignaturePool() {
    {
        std::lock_guard lock(state_);
        stopping_ = true;
    }
    batch_ready_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
}

bool SignaturePool::verify_all(std::span<const SignatureJob> jobs) {
    // Waking helpers costs more than a single verification saves.
    if (helpers_.empty() || jobs.size() < 2) {
        return std::all_of(jobs.begin(), jobs.end(), verify_signature);
    }
    std::lock_guard turn(submit_);
    {
        std::lock_guard lock(state_);
        jobs_ = jobs;
        next_.store(0);
        failed_.store(false);
        failure_ = nullptr;
        // Counts helpers that will find no job left as well, since they still read jobs_.
        busy_helpers_ = helpers_.size();
        ++generation_;
    }
    batch_ready_.notify_all();
    work_on_batch();

    std::unique_lock lock(state_);
    batch_done_.wait(lock, [this] { return busy_helpers_ == 0; });
    jobs_ = {};
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return !failed_.load();
}

void SignaturePool::work_on_batch() {
    try {
        while (!failed_.load(std::memory_order_relaxed)) {
            const std::size_t index = next_.fetch_add(1);
            if (index >= jobs_.size()) break;
            if (!verify_signature(jobs_[index])) failed_.store(true);
        }
    } catch (...) {
        std::lock_guard lock(state_);
        if (!failure_) failure_ = std::current_exception();
        failed_.store(true);
    }
}

void SignaturePool::help() {
    std::uint64_t seen = 0;
    while (true) {
        {
            std::unique_lock lock(state_);
            // Comparing generations catches a batch posted before this helper began to wait, and
            // keeps it from joining the same batch twice.
            batch_ready_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
        }
        work_on_batch();
        {
            std::lock_guard lock(state_);
            --busy_helpers_;
        }
        // One wake-up is enough: submit_ lets a single caller wait at a time.
        batch_done_.notify_one();
    }
}

std::size_t signature_workers() {
    return std::max<std::uint32_t>(platform::logical_processors(), 1);
}

}  // namespace vorn
