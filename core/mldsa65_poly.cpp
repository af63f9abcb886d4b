/*
 * Runs the transforms and the row product on a path chosen at run time. Each function taking a
 * Path hands the whole batch to the AVX2 or AVX-512 kernel, or falls through to a scalar loop over
 * the same coefficients. The scalar transforms instantiate shared lane templates with
 * one-coefficient arithmetic. A path should pass path_available, or come from fastest_path, before
 * it is used here, since the dispatch itself does not check.
 */
#include "core/mldsa65_poly.hpp"

#include "core/mldsa65_ntt.hpp"
#include "core/mldsa65_paths.hpp"

namespace vorn::mldsa65 {

namespace {

// The arithmetic the transform templates are instantiated with, one coefficient per lane. Operands
// of add and subtract must lie in [0, q), because each corrects its result by at most one q.
struct ScalarLanes {
    using Lane = std::uint32_t;
    using Constant = std::uint32_t;
    static Constant constant(std::uint32_t value) { return value; }
    static Lane add(Lane a, Lane b) {
        // At most 2q - 2, far below 2^32, so the sum cannot wrap.
        const Lane sum = a + b;
        return sum >= kQ ? sum - kQ : sum;
    }
    // Adding q before taking b off keeps the unsigned value from wrapping: 0 - 1 gives 8380416,
    // which is q - 1.
    static Lane subtract(Lane a, Lane b) { return a >= b ? a - b : a + kQ - b; }
    static Lane times(Lane a, Constant b) { return multiply_mod_q(a, b); }
};

}  // namespace

bool path_available(Path path) {
    switch (path) {
        case Path::portable:
            return true;
        case Path::avx2:
#if defined(__x86_64__) || defined(_M_X64)
            // The feature test also asks the operating system whether it saves the wide
            // registers, so a supported path is a usable one.
            return mldsa65_paths::avx2_compiled() && __builtin_cpu_supports("avx2");
#else
            return false;
#endif
        case Path::avx512:
#if defined(__x86_64__) || defined(_M_X64)
            return mldsa65_paths::avx512_compiled() && __builtin_cpu_supports("avx512f");
#else
            return false;
#endif
    }
    return false;
}

Path fastest_path() {
    // Widest first; the static keeps the answer, so the processor is queried once per process.
    static const Path fastest = path_available(Path::avx512) ? Path::avx512
                                : path_available(Path::avx2) ? Path::avx2
                                                             : Path::portable;
    return fastest;
}

const char* path_name(Path path) {
    switch (path) {
        case Path::avx2:
            return "avx2";
        case Path::avx512:
            return "avx512";
        case Path::portable:
            break;
    }
    return "portable";
}

void ntt(Poly& poly) {
    ntt_lanes<ScalarLanes>(poly.data());
}

void inverse_ntt(Poly& poly) {
    inverse_ntt_lanes<ScalarLanes>(poly.data());
}

void ntt(Path path, Poly* polys, std::size_t count) {
    // The kernel gets one flat pointer, so the polynomials must lie one after another in memory.
    if (path == Path::avx2) return mldsa65_paths::ntt_avx2(polys[0].data(), count, false);
    if (path == Path::avx512) return mldsa65_paths::ntt_avx512(polys[0].data(), count, false);
    for (std::size_t i = 0; i < count; ++i) ntt(polys[i]);
}

void inverse_ntt(Path path, Poly* polys, std::size_t count) {
    if (path == Path::avx2) return mldsa65_paths::ntt_avx2(polys[0].data(), count, true);
    if (path == Path::avx512) return mldsa65_paths::ntt_avx512(polys[0].data(), count, true);
    for (std::size_t i = 0; i < count; ++i) inverse_ntt(polys[i]);
}

void row_product_minus(Path path, Poly& out, const Poly* a, const Poly* b, std::size_t count,
                       const Poly& c, const Poly& d) {
    if (path == Path::avx2) {
        return mldsa65_paths::row_product_minus_avx2(out.data(), a[0].data(), b[0].data(), count,
                                                     c.data(), d.data());
    }
    if (path == Path::avx512) {
        return mldsa65_paths::row_product_minus_avx512(out.data(), a[0].data(), b[0].data(), count,
                                                       c.data(), d.data());
    }
    for (std::size_t n = 0; n < kN; ++n) {
        // Products below q^2 < 2^46 each: the sum cannot overflow (see the header), so one
        // reduction at the end suffices. Adding (q - c) * d subtracts c * d modulo q.
        std::uint64_t sum = std::uint64_t{kQ - c[n]} * d[n];
        // Widening a before the multiplication keeps the full product, which 32 bits would cut
        // off.
        for (std::size_t i = 0; i < count; ++i) sum += std::uint64_t{a[i][n]} * b[i][n];
        out[n] = static_cast<std::uint32_t>(sum % kQ);
    }
}

}  // namespace vorn::mldsa65
