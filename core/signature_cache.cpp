/*
 * Spares repeated signature verification by remembering SHA3-256 digests of signatures that held.
 * The caching checker turns jobs into digests, looks each one up, passes the misses on for
 * verification, and inserts a digest only after its signature has held. A digest built from a job
 * equals the one built from the raw key, message and signature, because both absorb the same bytes
 * in the same order. The cache locks per call, so a lookup and a later insert are separate steps:
 * two threads may both miss and verify the same signature, and the second insert changes nothing.
 */
#include "core/signature_cache.hpp"

#include <openssl/evp.h>

#include <cstring>

#include "core/byte_writer.hpp"
#include "core/errors.hpp"
#include "core/mldsa.hpp"
#include "core/openssl_types.hpp"

namespace vorn {

namespace {

void absorb(EVP_MD_CTX* context, ByteSpan part) {
    require(EVP_DigestUpdate(context, part.data(), part.size()) == 1, "SHA3-256 failure");
}

// Without the lengths, key "ab" with signature "c" would hash like key "a" with signature "bc".
void absorb_length(EVP_MD_CTX* context, std::uint64_t length) {
    ByteWriter writer(8);
    writer.put_u64(length);
    absorb(context, std::move(writer).take());
}

EvpMdCtxPtr started_digest() {
    EvpMdCtxPtr context(EVP_MD_CTX_new());
    require(context && EVP_DigestInit_ex(context.get(), EVP_sha3_256(), nullptr) == 1,
            "SHA3-256 failure");
    return context;
}

// Absorbs what follows the message: the key and the signature, each after its length.
SignatureDigest finished_digest(EVP_MD_CTX* context, ByteSpan public_key, ByteSpan signature) {
    absorb_length(context, public_key.size());
    absorb(context, public_key);
    absorb_length(context, signature.size());
    absorb(context, signature);
    SignatureDigest digest{};
    unsigned int length = 0;
    require(EVP_DigestFinal_ex(context, digest.data(), &length) == 1 && length == digest.size(),
            "SHA3-256 failure");
    return digest;
}

// The digests of one transaction's inputs. Their messages differ only in their last few
// bytes, so the shared part (the unsigned transaction, tens of kilobytes for many inputs)
// is hashed once and each input's digest goes on from a copy of that state.
class TransactionDigests {
public:
    TransactionDigests(NetworkId network, const Transaction& tx) : shared_(started_digest()) {
        const Bytes shared = signature_message_shared(network, tx);
        // The length goes in before the last part exists, which works because that part has a
        // fixed size of 44 bytes: a shared part of 1,000 bytes is announced as 1,044.
        absorb_length(shared_.get(), shared.size() + kSignatureMessageInputBytes);
        absorb(shared_.get(), shared);
    }

    SignatureDigest of(const SignatureJob& job) const {
        const TxInput& input = job.tx->inputs.at(job.input);
        EvpMdCtxPtr context(EVP_MD_CTX_new());
        // Finalizing ends a digest state, so each input finishes its own copy and shared_ stays
        // usable for the next.
        require(context && EVP_MD_CTX_copy_ex(context.get(), shared_.get()) == 1,
                "SHA3-256 failure");
        absorb(context.get(), signature_message_input(job.input, job.spent));
        return finished_digest(context.get(), input.public_key, input.signature);
    }

private:
    EvpMdCtxPtr shared_;
};

}  // namespace

SignatureDigest signature_digest(ByteSpan public_key, ByteSpan message, ByteSpan signature) {
    EvpMdCtxPtr context = started_digest();
    absorb_length(context.get(), message.size());
    absorb(context.get(), message);
    return finished_digest(context.get(), public_key, signature);
}

SignatureDigest signature_digest(const SignatureJob& job) {
    return TransactionDigests(job.network, *job.tx).of(job);
}

std::size_t SignatureCache::DigestHash::operator()(const SignatureDigest& digest) const {
    // Digests are uniformly distributed already.
    std::size_t value = 0;
    // Takes the first 8 of the 32 bytes where size_t has 64 bits; set equality still compares the
    // whole digest.
    std::memcpy(&value, digest.data(), sizeof value);
    return value;
}

// Rounds down: capacity 5 gives a limit of 2. A newer generation that reaches its limit is rotated
// at once, so between calls at most 2 + 1 = 3 digests are held.
SignatureCache::SignatureCache(std::size_t capacity) : generation_limit_(capacity / 2) {}

bool SignatureCache::contains(const SignatureDigest& digest) {
    std::lock_guard lock(mutex_);
    if (newer_.contains(digest)) return true;
    // Erasing first keeps a digest in one generation only, and add may replace older_. With limit
    // 2, older {A, B} and newer {C}, a hit on A fills the newer with {C, A}, which becomes the
    // older, and B is dropped.
    if (older_.erase(digest) == 0) return false;
    add(digest);
    return true;
}

void SignatureCache::insert(const SignatureDigest& digest) {
    std::lock_guard lock(mutex_);
    if (newer_.contains(digest)) return;
    older_.erase(digest);
    add(digest);
}

void SignatureCache::add(const SignatureDigest& digest) {
    // Needed for a limit of 0: the size test below would never return early, and one digest would
    // still be kept.
    if (generation_limit_ == 0) return;
    newer_.insert(digest);
    if (newer_.size() < generation_limit_) return;
    older_ = std::move(newer_);
    // A moved-from set has unspecified contents, so a fresh one is assigned to start empty.
    newer_ = Generation();
}

std::size_t SignatureCache::size() const {
    std::lock_guard lock(mutex_);
    return newer_.size() + older_.size();
}

CachingSignatureChecker::CachingSignatureChecker(std::unique_ptr<SignatureChecker> inner,
                                                 std::size_t capacity)
    : inner_(std::move(inner)), cache_(capacity) {}

std::vector<SignatureDigest> CachingSignatureChecker::digests(std::span<const SignatureJob> jobs) {
    // Validation sets a transaction's inputs aside one after another: each run of jobs of
    // one transaction shares its message's hashing.
    std::vector<std::size_t> run_starts;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        // Transactions are compared by address, so equal ones stored apart are merely hashed
        // again. The network counts too, being part of the shared bytes.
        if (i == 0 || jobs[i].tx != jobs[i - 1].tx || jobs[i].network != jobs[i - 1].network) {
            run_starts.push_back(i);
        }
    }
    // Sized up front so that runs on different threads write separate elements without a lock or a
    // reallocation.
    std::vector<SignatureDigest> result(jobs.size());
    inner_->run_each(run_starts.size(), [&](std::size_t run) {
        // Jobs of transactions A, A, B give run_starts {0, 2}: run 0 covers jobs 0 and 1, and run
        // 1, the last, ends at jobs.size(), 3.
        const std::size_t end = run + 1 < run_starts.size() ? run_starts[run + 1] : jobs.size();
        const TransactionDigests transaction(jobs[run_starts[run]].network,
                                             *jobs[run_starts[run]].tx);
        for (std::size_t i = run_starts[run]; i < end; ++i) result[i] = transaction.of(jobs[i]);
    });
    return result;
}

bool CachingSignatureChecker::verify_all(std::span<const SignatureJob> jobs) {
    if (jobs.empty()) return true;
    const std::vector<SignatureDigest> all = digests(jobs);
    std::vector<SignatureJob> unseen;
    std::vector<SignatureDigest> unseen_digests;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (cache_.contains(all[i])) continue;
        // Both vectors grow together. A job repeated within the batch misses twice and is verified
        // twice.
        unseen.push_back(jobs[i]);
        unseen_digests.push_back(all[i]);
    }
    if (unseen.empty()) return true;
    if (!inner_->verify_all(unseen)) return false;
    for (const SignatureDigest& digest : unseen_digests) cache_.insert(digest);
    return true;
}

void CachingSignatureChecker::run_each(std::size_t count,
                                       const std::function<void(std::size_t)>& task) {
    inner_->run_each(count, task);
}

std::shared_ptr<SideTask> CachingSignatureChecker::start_each_beside(
    std::size_t count, std::function<void(std::size_t)> task) {
    return inner_->start_each_beside(count, std::move(task));
}

void CachingSignatureChecker::remember_valid(std::span<const SignatureJob> jobs) {
    const std::vector<SignatureDigest> all = digests(jobs);
    std::vector<std::size_t> unseen;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!cache_.contains(all[i])) unseen.push_back(i);
    }
    // Calls verify_signature per job because verify_all gives one answer for a whole batch. The
    // cache does its own locking, so tasks may insert concurrently, and what was inserted stays
    // even if another task throws.
    inner_->run_each(unseen.size(), [&](std::size_t k) {
        if (verify_signature(jobs[unseen[k]])) cache_.insert(all[unseen[k]]);
    });
}

std::vector<SignatureJob> CachingSignatureChecker::unknown(std::span<const SignatureJob> jobs) {
    const std::vector<SignatureDigest> all = digests(jobs);
    std::vector<SignatureJob> result;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        // A hit here also moves the digest to the newer generation. The copied jobs still point at
        // the caller's transactions, which must outlive the result.
        if (!cache_.contains(all[i])) result.push_back(jobs[i]);
    }
    return result;
}

}  // namespace vorn
