/*
 * Writes a report drawn from the compiled-in profile, the computed genesis block and the loaded
 * OpenSSL library; the caller supplies the result of the backend probe.
 */
#include "inspector/info.hpp"

#include <openssl/crypto.h>

#include "core/genesis.hpp"
#include "core/hex.hpp"
#include "core/money.hpp"
#include "core/network_profile.hpp"

namespace vorn::inspector {

void print_info(std::ostream& out, bool backend_available) {
    Block genesis = genesis_block(kProfile.network);
    // OpenSSL_version asks the library in use at run time, which can differ from the headers this
    // was compiled against.
    out << "VORN " << kProfile.build_version << " network=" << kProfile.name  //
        << "\nOpenSSL " << OpenSSL_version(OPENSSL_VERSION)                   //
        << "\nGenesis " << to_hex(block_id(genesis.header))                   //
        << "\nMaximum issuance in atomic units " << max_issuance()            //
        << "\nML-DSA-65 backend "
        << (backend_available ? "available (not certified)"
                              : "unavailable; node operations disabled")
        << "\n";
}

}  // namespace vorn::inspector
