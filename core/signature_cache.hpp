#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_set>

#include "core/signature_check.hpp"

namespace vorn {

// What a verified signature is remembered by: SHA3-256 over the signature message, the
// public key and the signature, each preceded by its length (u64), so that no two different
// triples share an input and a change to any of the three misses.
using SignatureDigest = std::array<std::uint8_t, 32>;
SignatureDigest signature_digest(ByteSpan public_key, ByteSpan message, ByteSpan signature);
SignatureDigest signature_digest(const SignatureJob& job);

// Digests of signatures that verified. Bounded, in two generations of half the capacity
// each: new digests go to the newer one, and once it is full the older one is dropped and
// the newer takes its place. A digest found in the older generation moves to the newer, so
// what keeps being asked for (a pool re-checked after every block) stays however much
// passes through (blocks of a long catch-up). Safe to use from several threads at once.
class SignatureCache {
public:
    // Holds at most `capacity` digests; below 2, none.
    explicit SignatureCache(std::size_t capacity);

    bool contains(const SignatureDigest& digest);
    void insert(const SignatureDigest& digest);
    std::size_t size() const;

private:
    struct DigestHash {
        std::size_t operator()(const SignatureDigest& digest) const;
    };
    using Generation = std::unordered_set<SignatureDigest, DigestHash>;

    // Adds to the newer generation, which the caller has checked does not hold it.
    void add(const SignatureDigest& digest);

    const std::size_t generation_limit_;
    mutable std::mutex mutex_;
    Generation newer_;
    Generation older_;
};

// A checker that answers from the cache what it has seen verify before and hands only the
// rest to `inner`, remembering them when they all hold. A node re-checks its pool after
// every block and mines what it admitted, so without it each pooled signature would be
// verified again and again. Nothing is remembered from a batch that failed: which of its
// signatures was bad is not known, and a bad one must never be answered as good.
class CachingSignatureChecker final : public SignatureChecker {
public:
    CachingSignatureChecker(std::unique_ptr<SignatureChecker> inner, std::size_t capacity);

    bool verify_all(std::span<const SignatureJob> jobs) override;
    void run_each(std::size_t count, const std::function<void(std::size_t)>& task) override;
    std::shared_ptr<SideTask> start_each_beside(std::size_t count,
                                                std::function<void(std::size_t)> task) override;

    // Verifies each job the cache does not know on its own, on the inner checker's threads,
    // and remembers those that hold; a bad one is only left out. For warming the cache
    // ahead of a re-check that must not wait for the signatures.
    void remember_valid(std::span<const SignatureJob> jobs);

    // The jobs whose signatures the cache does not know.
    std::vector<SignatureJob> unknown(std::span<const SignatureJob> jobs);

    SignatureChecker& inner() { return *inner_; }

private:
    std::vector<SignatureDigest> digests(std::span<const SignatureJob> jobs);

    std::unique_ptr<SignatureChecker> inner_;
    SignatureCache cache_;
};

}  // namespace vorn
