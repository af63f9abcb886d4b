#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "core/signature_check.hpp"

namespace vorn {

// Verifies a block's signatures on a fixed set of threads, started once and kept for the
// life of the pool, so a long replay pays for thread start-up once rather than per block.
//
// `workers` threads take part in every batch and the calling thread is one of them: a pool
// of N starts N - 1 helpers, and a pool of 1 verifies on the caller alone. The caller
// blocks until its batch is done; batches from several threads take turns. A batch stops
// early once one signature fails. An exception thrown while verifying (only a failed
// allocation can) reaches the caller after the batch has stopped.
//
// Destroying the pool stops and joins its helpers; no batch may be running then.
class SignaturePool final : public SignatureChecker {
public:
    explicit SignaturePool(std::size_t workers);
    ~SignaturePool() override;
    SignaturePool(const SignaturePool&) = delete;
    SignaturePool& operator=(const SignaturePool&) = delete;

    bool verify_all(std::span<const SignatureJob> jobs) override;
    std::size_t workers() const { return helpers_.size() + 1; }

private:
    void help();
    void work_on_batch();

    std::vector<std::thread> helpers_;
    // Serialises batches.
    std::mutex submit_;
    // Guards generation_, busy_helpers_, stopping_ and failure_.
    std::mutex state_;
    std::condition_variable batch_ready_;
    std::condition_variable batch_done_;
    std::uint64_t generation_ = 0;
    std::size_t busy_helpers_ = 0;
    bool stopping_ = false;
    std::exception_ptr failure_;

    std::span<const SignatureJob> jobs_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> failed_{false};
};

// One worker per logical processor, at least one.
std::size_t signature_workers();

}  // namespace vorn
