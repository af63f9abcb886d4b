// The long agreement run between our ML-DSA-65 verifier and OpenSSL's, outside the test
// suite for its length:
//     vorn-mldsa-agreement CASES [SEED]
// Signs random messages (0 to 2,000 bytes) with a handful of fresh keys and turns every
// signature into each corruption class of tests/support/mldsa_cases.hpp; every case is
// judged by OpenSSL once and by each of our paths this processor runs. Prints the cases per
// class and path and every disagreement; exits 1 if there was any.
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <string>

#include "core/mldsa.hpp"
#include "core/mldsa65_verify.hpp"
#include "tests/support/mldsa_cases.hpp"
#include "tests/support/mldsa_test_key.hpp"

namespace {
constexpr std::size_t kKeys = 8;
constexpr std::size_t kMaxMessageBytes = 2000;
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "Usage: vorn-mldsa-agreement CASES [SEED]\n";
        return 2;
    }
    using namespace vorn;
    const std::size_t wanted = std::stoull(argv[1]);
    std::mt19937_64 random(argc == 3 ? std::stoull(argv[2]) : std::random_device{}());
    const std::vector<mldsa65::Path> paths = test::available_mldsa65_paths();
    std::vector<test::MlDsaTestKey> keys(kKeys);

    std::map<std::string, std::size_t> by_kind, accepted_by_kind;
    std::size_t cases = 0, disagreements = 0;
    while (cases < wanted) {
        const std::size_t k = random() % kKeys;
        Bytes message(random() % (kMaxMessageBytes + 1));
        for (std::uint8_t& byte : message) byte = static_cast<std::uint8_t>(random());
        const Bytes signature = keys[k].sign(message);
        for (const test::SignatureCase& c :
             test::signature_cases(keys[k].public_key(), keys[(k + 1) % kKeys].public_key(),
                                   message, signature, random)) {
            if (cases == wanted) break;
            const bool openssl = mldsa_verify(c.public_key, c.message, c.signature);
            for (mldsa65::Path path : paths) {
                if (mldsa65_verify(c.public_key, c.message, c.signature, path) != openssl) {
                    ++disagreements;
                    std::cout << "DISAGREEMENT " << c.kind << " on " << mldsa65::path_name(path)
                              << ": OpenSSL says " << openssl << "\n";
                }
            }
            ++by_kind[c.kind];
            accepted_by_kind[c.kind] += openssl;
            ++cases;
        }
    }
    for (const auto& [kind, count] : by_kind) {
        std::cout << kind << ": " << count << " cases, " << accepted_by_kind[kind] << " accepted\n";
    }
    std::cout << "cases=" << cases << " per path, paths=";
    for (mldsa65::Path path : paths) std::cout << mldsa65::path_name(path) << " ";
    std::cout << "disagreements=" << disagreements << "\n";
    return disagreements == 0 ? 0 : 1;
}
