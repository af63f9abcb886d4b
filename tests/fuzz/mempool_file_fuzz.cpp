// Any bytes as a mempool file: rejected with Invalid, or transactions that encode back to
// the same file. The input is sealed with its checksum first, so the fuzzer explores the
// records rather than the checksum.
#include <cstdlib>

#include "core/digest.hpp"
#include "core/errors.hpp"
#include "node/mempool_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorn::Bytes file(data, data + size);
    vorn::Hash512 checksum = vorn::sha3_512(file);
    file.insert(file.end(), checksum.begin(), checksum.end());
    std::vector<vorn::Transaction> transactions;
    try {
        transactions = vorn::decode_mempool_file(vorn::kLocalNet, file);
    } catch (const vorn::Invalid&) {
        return 0;
    }
    if (vorn::encode_mempool_file(vorn::kLocalNet, transactions) != file) std::abort();
    return 0;
}
