#include "core/signature_check.hpp"

#include <algorithm>

#include "core/mldsa.hpp"

namespace vorn {

bool verify_signature(const SignatureJob& job) {
    const TxInput& input = job.tx->inputs.at(job.input);
    return mldsa_verify(input.public_key,
                        signature_message(job.network, *job.tx, job.input, job.spent),
                        input.signature);
}

void SignatureChecker::run_each(std::size_t count, const std::function<void(std::size_t)>& task) {
    for (std::size_t i = 0; i < count; ++i) task(i);
}

bool SequentialSignatureChecker::verify_all(std::span<const SignatureJob> jobs) {
    return std::all_of(jobs.begin(), jobs.end(), verify_signature);
}

}  // namespace vorn
