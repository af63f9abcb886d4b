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

bool SequentialSignatureChecker::verify_all(std::span<const SignatureJob> jobs) {
    return std::all_of(jobs.begin(), jobs.end(), verify_signature);
}

}  // namespace vorn
