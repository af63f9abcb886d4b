/*
 * Converts between big-endian bytes and owned OpenSSL numbers; a failed allocation is raised
 * before a null pointer can be wrapped.
 */
#include "core/bignum.hpp"

#include <algorithm>

#include "core/errors.hpp"

namespace vorn {

BigNum BigNum::zero() {
    BIGNUM* bn = BN_new();
    require(bn != nullptr, "BN allocation");
    return BigNum(bn);
}

BigNum BigNum::from_bytes(ByteSpan big_endian) {
    BIGNUM* bn = BN_bin2bn(big_endian.data(), int(big_endian.size()), nullptr);
    require(bn != nullptr, "BN allocation");
    return BigNum(bn);
}

Bytes BigNum::to_bytes(std::size_t min_length) const {
    // Rounds the bit count up to whole bytes: 9 bits need 2, zero needs none. Taking the larger
    // length means min_length pads but never truncates.
    std::size_t significant = std::size_t(BN_num_bits(get()) + 7) / 8;
    std::size_t length = std::max(min_length, significant);
    Bytes out(length);
    require(BN_bn2binpad(get(), out.data(), int(length)) == int(length), "BN encoding");
    return out;
}

bool numerically_greater(ByteSpan a, ByteSpan b) {
    return BN_cmp(BigNum::from_bytes(a).get(), BigNum::from_bytes(b).get()) > 0;
}

}  // namespace vorn
