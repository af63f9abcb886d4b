#pragma once

#include <cstddef>
#include <memory>

#include <openssl/bn.h>

#include "core/bytes.hpp"

namespace vorn {

// Owns one OpenSSL BIGNUM for target and work arithmetic. Values enter and leave as
// unsigned big-endian byte strings.
class BigNum {
public:
    static BigNum zero();
    static BigNum from_bytes(ByteSpan big_endian);

    BigNum(BigNum&&) noexcept = default;
    BigNum& operator=(BigNum&&) noexcept = default;

    // At least min_length bytes, left-padded with zeros; zero with min_length 0 is empty.
    Bytes to_bytes(std::size_t min_length) const;

    BIGNUM* get() { return value_.get(); }
    const BIGNUM* get() const { return value_.get(); }

private:
    struct Free {
        void operator()(BIGNUM* bn) const { BN_free(bn); }
    };
    explicit BigNum(BIGNUM* bn) : value_(bn) {}

    std::unique_ptr<BIGNUM, Free> value_;
};

// Compares two unsigned big-endian byte strings as numbers; leading zeros do not matter.
bool numerically_greater(ByteSpan a, ByteSpan b);

}  // namespace vorn
