// Any bytes as a wallet file: refused with Invalid, or a key rebuilt from the sealed seed.
// The password's scrypt derivation (128 MiB, most of a second) would leave the fuzzer
// nothing to explore, so only here a stand-in derives the key: SHA3-256 of the salt. The
// format check is the real one, reached by opening with an empty password, which the
// derivation refuses before any work once the format has passed.
#include <cstdlib>
#include <string>

#include "core/digest.hpp"
#include "core/errors.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "wallet/wallet_file.hpp"
#include "wallet/wallet_file_format.hpp"
#include "wallet/wallet_key.hpp"

namespace {

const std::string kFormatPassed = "password length must be 1..1024 bytes";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = vorn::fuzz::scratch().file("wallet");
    vorn::fuzz::write_file(path, vorn::ByteSpan(data, size));
    try {
        vorn::open_wallet(path, {});
        std::abort();  // an empty password never opens a wallet
    } catch (const vorn::Invalid& failure) {
        if (failure.what() != kFormatPassed) return 0;
    }
    if (size != vorn::kWalletFileBytes) std::abort();
    const std::array<std::uint8_t, 32> stand_in =
        vorn::sha3_256(vorn::ByteSpan(data + vorn::kWalletSaltOffset, vorn::kWalletSaltBytes));
    try {
        vorn::SecretBytes seed = vorn::decrypt_wallet_seed(vorn::ByteSpan(data, size), stand_in);
        vorn::WalletKey key = vorn::wallet_key_from_seed(seed.span());
        vorn::wallet_key_id(key);
    } catch (const vorn::Invalid&) {
    }
    return 0;
}
