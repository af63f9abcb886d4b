/*
 * Checks single signatures with the chosen engine and supplies the checker interface's
 * single-threaded defaults. The message is rebuilt from the job for each verification.
 * start_beside goes through the virtual start_each_beside, so overriding that one serves both.
 */
#include "core/signature_check.hpp"

#include <algorithm>
#include <atomic>

#include "core/mldsa.hpp"
#include "core/mldsa65_key_cache.hpp"

namespace vorn {

namespace {
std::atomic<SignatureEngine> chosen_engine{SignatureEngine::own};
}  // namespace

void set_signature_engine(SignatureEngine engine) {
    // Relaxed order is enough because the value publishes no other data.
    chosen_engine.store(engine, std::memory_order_relaxed);
}

SignatureEngine signature_engine() {
    return chosen_engine.load(std::memory_order_relaxed);
}

std::string signature_engine_name() {
    if (signature_engine() == SignatureEngine::openssl) return "OpenSSL";
    return std::string("own ML-DSA-65 (") + mldsa65::path_name(mldsa65::fastest_path()) + ")";
}

bool verify_signature(const SignatureJob& job) {
    const TxInput& input = job.tx->inputs.at(job.input);
    const Bytes message = signature_message(job.network, *job.tx, job.input, job.spent);
    if (signature_engine() == SignatureEngine::openssl) {
        return mldsa_verify(input.public_key, message, input.signature);
    }
    // A key for which nothing comes back makes the signature bad rather than raising an error.
    const auto key = shared_mldsa65_keys().get(input.public_key);
    return key && mldsa65_verify(*key, message, input.signature);
}

void SignatureChecker::run_each(std::size_t count, const std::function<void(std::size_t)>& task) {
    for (std::size_t i = 0; i < count; ++i) task(i);
}

std::shared_ptr<SideTask> SignatureChecker::start_each_beside(
    std::size_t count, std::function<void(std::size_t)> task) {
    for (std::size_t i = 0; i < count; ++i) task(i);
    // The items have already run, so the returned task has a count of 0 and nothing to wait for.
    return std::make_shared<SideTask>(0, [](std::size_t) {});
}

std::shared_ptr<SideTask> SignatureChecker::start_beside(std::function<void()> task) {
    return start_each_beside(1, [task = std::move(task)](std::size_t) { task(); });
}

bool SequentialSignatureChecker::verify_all(std::span<const SignatureJob> jobs) {
    // Stops at the first bad signature; an empty batch holds.
    return std::all_of(jobs.begin(), jobs.end(), verify_signature);
}

}  // namespace vorn
