#include "core/mldsa65_poly.hpp"

namespace vorn::mldsa65 {

namespace {

// The primitive 512th root of unity that defines the transform.
constexpr std::uint32_t kZeta = 1753;
// 256^-1 mod q: the inverse transform's final scaling.
constexpr std::uint32_t kInverseOf256 = 8347681;

constexpr std::uint32_t multiply(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::uint32_t>(std::uint64_t{a} * b % kQ);
}

constexpr std::uint32_t bit_reverse8(std::uint32_t value) {
    std::uint32_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit) reversed |= ((value >> bit) & 1) << (7 - bit);
    return reversed;
}

// zetas[m] = zeta^BitRev8(m) mod q.
constexpr std::array<std::uint32_t, kN> make_zetas() {
    std::array<std::uint32_t, kN> powers{};
    powers[0] = 1;
    for (std::size_t i = 1; i < kN; ++i) powers[i] = multiply(powers[i - 1], kZeta);
    std::array<std::uint32_t, kN> zetas{};
    for (std::uint32_t m = 0; m < kN; ++m) zetas[m] = powers[bit_reverse8(m)];
    return zetas;
}
constexpr std::array<std::uint32_t, kN> kZetas = make_zetas();

std::uint32_t add(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t sum = a + b;
    return sum >= kQ ? sum - kQ : sum;
}

std::uint32_t subtract(std::uint32_t a, std::uint32_t b) {
    return a >= b ? a - b : a + kQ - b;
}

}  // namespace

void ntt(Poly& w) {
    std::size_t m = 0;
    for (std::size_t len = 128; len >= 1; len /= 2) {
        for (std::size_t start = 0; start < kN; start += 2 * len) {
            const std::uint32_t zeta = kZetas[++m];
            for (std::size_t j = start; j < start + len; ++j) {
                const std::uint32_t t = multiply(zeta, w[j + len]);
                w[j + len] = subtract(w[j], t);
                w[j] = add(w[j], t);
            }
        }
    }
}

void inverse_ntt(Poly& w) {
    std::size_t m = kN;
    for (std::size_t len = 1; len < kN; len *= 2) {
        for (std::size_t start = 0; start < kN; start += 2 * len) {
            const std::uint32_t minus_zeta = kQ - kZetas[--m];
            for (std::size_t j = start; j < start + len; ++j) {
                const std::uint32_t t = w[j];
                w[j] = add(t, w[j + len]);
                w[j + len] = multiply(minus_zeta, subtract(t, w[j + len]));
            }
        }
    }
    for (std::uint32_t& coefficient : w) coefficient = multiply(coefficient, kInverseOf256);
}

void row_product_minus(Poly& out, const Poly* a, const Poly* b, std::size_t count, const Poly& c,
                       const Poly& d) {
    for (std::size_t n = 0; n < kN; ++n) {
        // At most six products below q^2 < 2^46 each: the sum cannot overflow, so one
        // reduction at the end suffices. Adding (q - c) * d subtracts c * d modulo q.
        std::uint64_t sum = std::uint64_t{kQ - c[n]} * d[n];
        for (std::size_t i = 0; i < count; ++i) sum += std::uint64_t{a[i][n]} * b[i][n];
        out[n] = static_cast<std::uint32_t>(sum % kQ);
    }
}

}  // namespace vorn::mldsa65
