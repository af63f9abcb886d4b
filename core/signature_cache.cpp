#include "core/signature_cache.hpp"

#include <openssl/evp.h>

#include <cstring>

#include "core/byte_writer.hpp"
#include "core/errors.hpp"
#include "core/mldsa.hpp"
#include "core/openssl_types.hpp"

namespace vorn {

namespace {

void absorb_with_length(EVP_MD_CTX* context, ByteSpan part) {
    ByteWriter length(8);
    length.put_u64(part.size());
    const Bytes prefix = std::move(length).take();
    require(EVP_DigestUpdate(context, prefix.data(), prefix.size()) == 1 &&
                EVP_DigestUpdate(context, part.data(), part.size()) == 1,
            "SHA3-256 failure");
}

}  // namespace

SignatureDigest signature_digest(ByteSpan public_key, ByteSpan message, ByteSpan signature) {
    EvpMdCtxPtr context(EVP_MD_CTX_new());
    require(context && EVP_DigestInit_ex(context.get(), EVP_sha3_256(), nullptr) == 1,
            "SHA3-256 failure");
    absorb_with_length(context.get(), public_key);
    absorb_with_length(context.get(), message);
    absorb_with_length(context.get(), signature);
    SignatureDigest digest{};
    unsigned int length = 0;
    require(
        EVP_DigestFinal_ex(context.get(), digest.data(), &length) == 1 && length == digest.size(),
        "SHA3-256 failure");
    return digest;
}

SignatureDigest signature_digest(const SignatureJob& job) {
    const TxInput& input = job.tx->inputs.at(job.input);
    return signature_digest(input.public_key,
                            signature_message(job.network, *job.tx, job.input, job.spent),
                            input.signature);
}

std::size_t SignatureCache::DigestHash::operator()(const SignatureDigest& digest) const {
    // Digests are uniformly distributed already.
    std::size_t value = 0;
    std::memcpy(&value, digest.data(), sizeof value);
    return value;
}

SignatureCache::SignatureCache(std::size_t capacity) : capacity_(capacity) {}

bool SignatureCache::contains(const SignatureDigest& digest) const {
    std::lock_guard lock(mutex_);
    return entries_.contains(digest);
}

void SignatureCache::insert(const SignatureDigest& digest) {
    if (capacity_ == 0) return;
    std::lock_guard lock(mutex_);
    if (!entries_.insert(digest).second) return;
    order_.push_back(digest);
    if (order_.size() > capacity_) {
        entries_.erase(order_.front());
        order_.pop_front();
    }
}

std::size_t SignatureCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

CachingSignatureChecker::CachingSignatureChecker(std::unique_ptr<SignatureChecker> inner,
                                                 std::size_t capacity)
    : inner_(std::move(inner)), cache_(capacity) {}

std::vector<SignatureDigest> CachingSignatureChecker::digests(std::span<const SignatureJob> jobs) {
    std::vector<SignatureDigest> result(jobs.size());
    inner_->run_each(jobs.size(), [&](std::size_t i) { result[i] = signature_digest(jobs[i]); });
    return result;
}

bool CachingSignatureChecker::verify_all(std::span<const SignatureJob> jobs) {
    if (jobs.empty()) return true;
    const std::vector<SignatureDigest> all = digests(jobs);
    std::vector<SignatureJob> unseen;
    std::vector<SignatureDigest> unseen_digests;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (cache_.contains(all[i])) continue;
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

void CachingSignatureChecker::remember_valid(std::span<const SignatureJob> jobs) {
    inner_->run_each(jobs.size(), [&](std::size_t i) {
        const SignatureDigest digest = signature_digest(jobs[i]);
        if (!cache_.contains(digest) && verify_signature(jobs[i])) cache_.insert(digest);
    });
}

std::vector<SignatureJob> CachingSignatureChecker::unknown(std::span<const SignatureJob> jobs) {
    const std::vector<SignatureDigest> all = digests(jobs);
    std::vector<SignatureJob> result;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!cache_.contains(all[i])) result.push_back(jobs[i]);
    }
    return result;
}

}  // namespace vorn
