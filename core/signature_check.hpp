#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/network.hpp"
#include "core/side_task.hpp"
#include "core/transaction.hpp"

namespace vorn {

// One input's signature, set aside by validation so that a block's signatures can be
// verified together. `tx` points into the block being validated and lives as long as it.
struct SignatureJob {
    NetworkId network = 0;
    const Transaction* tx = nullptr;
    std::uint32_t input = 0;
    // The coin the input spends: its value and owner are part of the signed message.
    Coin spent;
};

// Which verifier answers verify_signature. Both give the same answer on every input; ours
// (the default) is the faster, keeps prepared keys in shared_mldsa65_keys() and takes the
// widest arithmetic path the processor runs; OpenSSL's stays for comparison and as the
// fallback a test or a benchmark can choose. Set before any verification starts.
enum class SignatureEngine { own, openssl };
void set_signature_engine(SignatureEngine engine);
SignatureEngine signature_engine();
// The engine in words, for benchmark output: "own ML-DSA-65 (avx2)", "OpenSSL", ...
std::string signature_engine_name();

// Whether the input's ML-DSA-65 signature holds over its signature message. Validation has
// encoded the same transaction within the same limits before setting the job aside, so
// building the message can only fail to allocate; that propagates rather than passing for
// a bad signature, since running out of memory is no fault of the block.
bool verify_signature(const SignatureJob& job);

// Verifies the signatures of one block. Validation hands over every job of the block at
// once, in block order, and needs one answer: whether all of them hold. Which failed, and
// in what order they were checked, does not matter, because every signature failure has
// the same message and validation already knows that none of them comes after a rule
// that failed. So an implementation may check them in any order, on any threads, and stop
// at the first failure it sees; an exception from verify_signature propagates to the caller.
class SignatureChecker {
public:
    virtual ~SignatureChecker() = default;
    virtual bool verify_all(std::span<const SignatureJob> jobs) = 0;

    // The rest of a block's work that does not depend on the chain (transaction ids,
    // decoding stored blocks, checksums) shares the same threads: runs task(i) for every i
    // below count, in any order and on any threads, and returns once all are done. When a
    // task throws, the tasks not yet started are skipped and the exception reaches the
    // caller. Tasks must not call back into the checker. By default, in order on the caller.
    virtual void run_each(std::size_t count, const std::function<void(std::size_t)>& task);

    // Starts task(i) for every i below count beside the caller's next calls: the checker's
    // threads take its items when they have no batch of the caller's to work on, so they
    // fill the gaps between batches. The caller waits for it (or abandons it) through the
    // result. By default every item runs on the caller before this returns, and what one
    // throws propagates from here.
    virtual std::shared_ptr<SideTask> start_each_beside(std::size_t count,
                                                        std::function<void(std::size_t)> task);
    // The same for one task.
    std::shared_ptr<SideTask> start_beside(std::function<void()> task);
};

// One after another on the calling thread.
class SequentialSignatureChecker final : public SignatureChecker {
public:
    bool verify_all(std::span<const SignatureJob> jobs) override;
};

}  // namespace vorn
