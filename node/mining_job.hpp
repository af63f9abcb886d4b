#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/header.hpp"

namespace vorn {

// A job's workers touch the shared nonce cursor and attempts counter once per range.
inline constexpr std::uint64_t kNonceRange = 1'024;
inline constexpr std::uint32_t kMaxMiningWorkers = 256;

// What one worker uses to try the nonces of its ranges; each worker owns one.
class NonceScanner {
public:
    struct Outcome {
        std::uint64_t attempts = 0;
        std::optional<std::uint64_t> found;
    };
    virtual ~NonceScanner() = default;
    // Tries nonces from `first`, at most `count` of them, checking `stop` before each try
    // (or each batch of tries a vector path makes at once), until one meets the target.
    virtual Outcome scan(std::uint64_t first, std::uint64_t count,
                         const std::atomic<bool>& stop) = 0;
};

using NonceScannerFactory = std::function<std::unique_ptr<NonceScanner>(const Header&)>;

// The processor's fastest search, each find confirmed by check_proof_of_work.
NonceScannerFactory fastest_nonce_scanner();

// Worker threads searching one header's nonces from its current nonce upward. Workers claim
// ranges of up to kNonceRange nonces from a shared cursor by compare-and-swap, so no nonce
// is tried twice; the first header found and the first failure are kept, and either stops
// every worker. Results are read by the one thread that owns the job.
class MiningJob {
public:
    // Fails with "mining worker limit" unless 1 <= workers <= 256; a thread that cannot be
    // started stops and joins those already running, then propagates.
    MiningJob(const Header& header, std::uint32_t workers,
              const NonceScannerFactory& scanners = fastest_nonce_scanner());
    // Stops and joins every worker.
    ~MiningJob();
    MiningJob(const MiningJob&) = delete;
    MiningJob& operator=(const MiningJob&) = delete;

    // Sets the stop flag and joins the workers; the results stay readable.
    void stop();
    // Attempts counted since the last call.
    std::uint64_t take_attempts() { return attempts_.exchange(0); }
    // The first nonce no worker has been handed yet.
    std::uint64_t next_nonce() const { return next_nonce_.load(); }

    struct Result {
        std::optional<Header> found;
        std::exception_ptr failure;
    };
    Result result();

private:
    void work(std::unique_ptr<NonceScanner> scanner, Header header);
    void join_all();

    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> next_nonce_;
    std::atomic<std::uint64_t> attempts_{0};
    std::mutex guard_;
    std::optional<Header> found_;
    std::exception_ptr failure_;
    std::vector<std::thread> workers_;
};

}  // namespace vorn
