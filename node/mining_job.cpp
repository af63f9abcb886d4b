/*
 * Searches a header's nonces on several threads. Each worker claims a range from the shared
 * cursor, has its own scanner try it and adds the attempts to a shared counter. A find or an
 * exception is stored under guard_ and sets stop_, which the other workers notice between batches
 * and between ranges. The attempts are final only once stop() has joined the workers.
 */
#include "node/mining_job.hpp"

#include <algorithm>
#include <limits>

#include "core/errors.hpp"
#include "core/pow_search.hpp"

namespace vorn {

namespace {

constexpr std::uint64_t kLastNonce = std::numeric_limits<std::uint64_t>::max();

class FastestScanner : public NonceScanner {
public:
    explicit FastestScanner(const Header& header)
        : header_(header), searcher_(header, fastest_pow_engine()) {}

    Outcome scan(std::uint64_t first, std::uint64_t count, const std::atomic<bool>& stop) override {
        Outcome outcome;
        while (outcome.attempts < count && !stop.load(std::memory_order_relaxed)) {
            // The last batch is cut to what the range has left: at a width of 8 and a count of
            // 1'021, 127 full batches cover 1'016 nonces and the last one tries 5.
            std::size_t batch = static_cast<std::size_t>(
                std::min<std::uint64_t>(searcher_.width(), count - outcome.attempts));
            std::uint64_t from = first + outcome.attempts;
            std::optional<std::uint64_t> hit = searcher_.search(from, batch);
            if (hit) {
                // Counts up to and including the hit: a batch from 100 with a hit at 103 adds 4.
                outcome.attempts += *hit - from + 1;
                confirm(*hit);
                outcome.found = hit;
                return outcome;
            }
            outcome.attempts += batch;
        }
        return outcome;
    }

private:
    // A fast path that ever disagreed with the reference test would publish invalid blocks;
    // better to stop mining with a failure.
    void confirm(std::uint64_t nonce) {
        header_.nonce = nonce;
        require(check_proof_of_work(header_), "proof-of-work search mismatch");
    }

    Header header_;
    PowSearcher searcher_;
};

}  // namespace

NonceScannerFactory fastest_nonce_scanner() {
    return [](const Header& header) { return std::make_unique<FastestScanner>(header); };
}

MiningJob::MiningJob(const Header& header, std::uint32_t workers,
                     const NonceScannerFactory& scanners)
    : next_nonce_(header.nonce) {
    require(workers >= 1 && workers <= kMaxMiningWorkers, "mining worker limit");
    workers_.reserve(workers);
    try {
        for (std::uint32_t i = 0; i < workers; ++i) {
            workers_.emplace_back([this, scanners, header] {
                // An exception leaving a thread's function would end the process. The scanner is
                // built inside the try as well, so a factory that throws is recorded like a failed
                // search.
                try {
                    work(scanners(header), header);
                } catch (...) {
                    std::lock_guard lock(guard_);
                    if (!failure_) failure_ = std::current_exception();
                    stop_.store(true);
                }
            });
        }
    } catch (...) {
        // No destructor runs for a job whose constructor throws, and destroying a joinable thread
        // ends the process, so the started workers are joined here.
        stop_.store(true);
        join_all();
        throw;
    }
}

MiningJob::~MiningJob() {
    stop();
}

void MiningJob::stop() {
    stop_.store(true);
    join_all();
}

void MiningJob::join_all() {
    for (std::thread& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
}

MiningJob::Result MiningJob::result() {
    std::lock_guard lock(guard_);
    return Result{found_, failure_};
}

void MiningJob::work(std::unique_ptr<NonceScanner> scanner, Header header) {
    while (!stop_.load()) {
        std::uint64_t first = next_nonce_.load();
        std::uint64_t count = 0;
        // A failed exchange reloads `first`, so check and count are redone for the new value. From
        // kLastNonce - 10 a range holds 10 nonces and leaves the cursor on kLastNonce; the next
        // claim then fails instead of wrapping to 0.
        do {
            require(first != kLastNonce, "mining nonce exhausted");
            count = std::min(kLastNonce - first, kNonceRange);
        } while (!next_nonce_.compare_exchange_weak(first, first + count));

        NonceScanner::Outcome outcome = scanner->scan(first, count, stop_);
        attempts_.fetch_add(outcome.attempts);
        if (outcome.found) {
            header.nonce = *outcome.found;
            std::lock_guard lock(guard_);
            // Two workers can each find a nonce before either sees stop_; the later one is
            // dropped.
            if (!found_) found_ = header;
            stop_.store(true);
            return;
        }
    }
}

}  // namespace vorn
