#include "tests/support/mldsa_cases.hpp"

#include <numeric>

namespace vorn::test {

namespace {

constexpr std::int32_t kGamma1 = 1 << 19;
constexpr std::size_t kCoefficientBits = 20;

std::size_t below(std::mt19937_64& random, std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
}

void flip_bit(Bytes& bytes, std::size_t first, std::size_t count, std::mt19937_64& random) {
    const std::size_t bit = below(random, count * 8);
    bytes[first + bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
}

// The hint rows as lists of indices, read without any of the verifier's checks: only
// for signatures that came from a signer, whose lists are well formed.
std::vector<std::vector<std::uint8_t>> hint_rows(const Bytes& signature) {
    std::vector<std::vector<std::uint8_t>> rows;
    std::size_t start = 0;
    for (std::size_t row = 0; row < 6; ++row) {
        const std::size_t end = signature[kHintOffset + kMaxHints + row];
        rows.emplace_back(signature.begin() + kHintOffset + start,
                          signature.begin() + kHintOffset + end);
        start = end;
    }
    return rows;
}

// Writes rows back as a signer would, except that nothing stops a row from being out of
// order or too long; lists past omega in total are cut, their counts kept.
void set_hint_rows(Bytes& signature, const std::vector<std::vector<std::uint8_t>>& rows) {
    std::fill(signature.begin() + kHintOffset, signature.end(), 0);
    std::size_t count = 0;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        for (std::uint8_t index : rows[row]) {
            if (count < kMaxHints) signature[kHintOffset + count] = index;
            ++count;
        }
        signature[kHintOffset + kMaxHints + row] = static_cast<std::uint8_t>(count);
    }
}

// The first row with at least two hints, if any.
std::vector<std::uint8_t>* row_with_two(std::vector<std::vector<std::uint8_t>>& rows) {
    for (auto& row : rows) {
        if (row.size() >= 2) return &row;
    }
    return nullptr;
}

}  // namespace

std::vector<mldsa65::Path> available_mldsa65_paths() {
    std::vector<mldsa65::Path> paths;
    for (mldsa65::Path path : mldsa65::kAllPaths) {
        if (mldsa65::path_available(path)) paths.push_back(path);
    }
    return paths;
}

std::int32_t response_coefficient(const Bytes& signature, std::size_t position) {
    const std::size_t first_bit = kChallengeBytes * 8 + position * kCoefficientBits;
    std::uint32_t packed = 0;
    for (std::size_t bit = 0; bit < kCoefficientBits; ++bit) {
        const std::size_t at = first_bit + bit;
        packed |= std::uint32_t{(signature[at / 8] >> (at % 8)) & 1u} << bit;
    }
    return kGamma1 - static_cast<std::int32_t>(packed);
}

void set_response_coefficient(Bytes& signature, std::size_t position, std::int32_t value) {
    const std::uint32_t packed = static_cast<std::uint32_t>(kGamma1 - value);
    const std::size_t first_bit = kChallengeBytes * 8 + position * kCoefficientBits;
    for (std::size_t bit = 0; bit < kCoefficientBits; ++bit) {
        const std::size_t at = first_bit + bit;
        const std::uint8_t mask = static_cast<std::uint8_t>(1u << (at % 8));
        signature[at / 8] = static_cast<std::uint8_t>(
            ((packed >> bit) & 1u) ? signature[at / 8] | mask : signature[at / 8] & ~mask);
    }
}

std::vector<SignatureCase> signature_cases(const Bytes& public_key, const Bytes& other_key,
                                           const Bytes& message, const Bytes& signature,
                                           std::mt19937_64& random) {
    std::vector<SignatureCase> cases;
    auto add = [&](std::string kind, auto&& edit) {
        SignatureCase c{std::move(kind), public_key, message, signature};
        edit(c);
        cases.push_back(std::move(c));
    };
    auto edit_hints = [&](std::string kind, auto&& edit) {
        auto rows = hint_rows(signature);
        if (!edit(rows)) return;
        add(std::move(kind), [&](SignatureCase& c) { set_hint_rows(c.signature, rows); });
    };

    add("valid", [](SignatureCase&) {});
    add("challenge bit",
        [&](SignatureCase& c) { flip_bit(c.signature, 0, kChallengeBytes, random); });
    add("z bit",
        [&](SignatureCase& c) { flip_bit(c.signature, kChallengeBytes, kResponseBytes, random); });
    add("hint byte bit", [&](SignatureCase& c) {
        flip_bit(c.signature, kHintOffset, signature.size() - kHintOffset, random);
    });
    add("key bit", [&](SignatureCase& c) { flip_bit(c.public_key, 0, public_key.size(), random); });

    edit_hints("hints out of order", [](auto& rows) {
        auto* row = row_with_two(rows);
        if (row) std::swap((*row)[0], (*row)[1]);
        return row != nullptr;
    });
    edit_hints("hint repeated", [](auto& rows) {
        // A second copy of an index sets nothing new, so only the rule against repeats
        // tells this list from the signer's.
        for (auto& row : rows) {
            if (!row.empty()) {
                row.insert(row.begin(), row.front());
                return true;
            }
        }
        return false;
    });
    edit_hints("hint added", [&](auto& rows) {
        // A new index at the end of a row keeps the list well formed but changes w1.
        auto& row = rows[below(random, rows.size())];
        const std::uint8_t next = row.empty() ? 0 : row.back() + 1;
        if (next == 0 && !row.empty()) return false;
        row.push_back(next);
        return true;
    });
    edit_hints("hint removed", [&](auto& rows) {
        auto* row = row_with_two(rows);
        if (row) row->erase(row->begin() + static_cast<std::ptrdiff_t>(below(random, row->size())));
        return row != nullptr;
    });
    edit_hints("hints past omega", [](auto& rows) {
        // Indices that only rise, so the one fault is the total of 56 or more.
        std::size_t total = 0;
        for (auto& row : rows) total += row.size();
        for (std::size_t index = 256 - (kMaxHints + 1 - total); index < 256; ++index) {
            if (rows.back().empty() || rows.back().back() < index) {
                rows.back().push_back(static_cast<std::uint8_t>(index));
            }
        }
        total = 0;
        for (auto& row : rows) total += row.size();
        return total > kMaxHints;
    });
    add("hint count falls", [&](SignatureCase& c) {
        // Best on a row without hints after one with some: there the falling count leaves
        // the hint vector as it was, so only the rule against falling counts rejects it.
        std::uint8_t* counts = c.signature.data() + kHintOffset + kMaxHints;
        std::size_t row = 1 + below(random, 5);
        for (std::size_t r = 1; r < 6; ++r) {
            if (counts[r] == counts[r - 1] && counts[r] > 0) row = r;
        }
        counts[row] = static_cast<std::uint8_t>(counts[row - 1] == 0 ? 0xff : counts[row - 1] - 1);
    });
    add("hint count past omega", [&](SignatureCase& c) {
        c.signature[kHintOffset + kMaxHints + 5] = kMaxHints + 1 + below(random, 200);
    });
    // A signature that fills all omega index bytes has no padding to spoil.
    if (const std::size_t used = signature[kHintOffset + kMaxHints + 5]; used < kMaxHints) {
        add("hint padding non-zero", [&](SignatureCase& c) {
            c.signature[kHintOffset + used + below(random, kMaxHints - used)] =
                static_cast<std::uint8_t>(1 + below(random, 255));
        });
    }

    // z: one coefficient set just inside, at and past the bound, either sign, and to the
    // extremes the encoding can hold.
    const std::int32_t bound_values[] = {kResponseBound - 1,
                                         kResponseBound,
                                         kResponseBound + 1,
                                         -(kResponseBound - 1),
                                         -kResponseBound,
                                         -(kResponseBound + 1),
                                         kGamma1,
                                         -(kGamma1 - 1)};
    for (std::int32_t value : bound_values) {
        add("z = " + std::to_string(value), [&](SignatureCase& c) {
            set_response_coefficient(c.signature, below(random, 5 * 256), value);
        });
    }

    add("other key", [&](SignatureCase& c) { c.public_key = other_key; });
    add("message bit", [&](SignatureCase& c) {
        if (c.message.empty()) {
            c.message.push_back(0);
        } else {
            flip_bit(c.message, 0, c.message.size(), random);
        }
    });
    add("message longer", [&](SignatureCase& c) { c.message.push_back(0); });
    add("signature short", [&](SignatureCase& c) { c.signature.pop_back(); });
    add("signature long", [&](SignatureCase& c) { c.signature.push_back(0); });
    add("key short", [&](SignatureCase& c) { c.public_key.pop_back(); });
    add("key long", [&](SignatureCase& c) { c.public_key.push_back(0); });
    return cases;
}

}  // namespace vorn::test
