#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <openssl/crypto.h>

#include "core/bytes.hpp"

namespace vorn {

// A password, a derived key, a seed or the control secret. The buffer is allocated once at its full
// capacity and never grows, so no copy of the secret is left behind in memory released by a
// reallocation; it is wiped with OpenSSL's cleanse before it is released, on every path.
// Move-only: a move hands over the one buffer.
class SecretBytes {
public:
    explicit SecretBytes(std::size_t capacity)
        : bytes_(std::make_unique<std::uint8_t[]>(capacity)), capacity_(capacity) {}
    ~SecretBytes() { wipe(); }
    SecretBytes(SecretBytes&& other) noexcept
        : bytes_(std::move(other.bytes_)), size_(other.size_), capacity_(other.capacity_) {
        other.size_ = 0;
        other.capacity_ = 0;
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            wipe();
            bytes_ = std::move(other.bytes_);
            size_ = other.size_;
            capacity_ = other.capacity_;
            other.size_ = 0;
            other.capacity_ = 0;
        }
        return *this;
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool full() const { return size_ == capacity_; }
    ByteSpan span() const { return {bytes_.get(), size_}; }

    // A copy of `source`, which is wiped: for secrets that arrive in an ordinary buffer,
    // such as a file's content.
    static SecretBytes taking(Bytes& source) {
        SecretBytes secret(source.size());
        std::copy(source.begin(), source.end(), secret.data());
        secret.set_size(source.size());
        OPENSSL_cleanse(source.data(), source.size());
        return secret;
    }

    // Precondition: not full.
    void push_back(std::uint8_t byte) { bytes_[size_++] = byte; }
    // The first `size` bytes count, for buffers filled through data(). Precondition:
    // size <= capacity().
    void set_size(std::size_t size) { size_ = size; }

private:
    void wipe() {
        if (bytes_) OPENSSL_cleanse(bytes_.get(), capacity_);
    }

    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace vorn
