// Any bytes: a transaction decodes to something that encodes back to the same bytes, or
// fails with Invalid; its identities and relay judgement never crash.
#include <cstdlib>

#include "core/errors.hpp"
#include "core/transaction.hpp"
#include "policy/relay_policy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorn::Transaction tx;
    try {
        tx = vorn::decode_transaction(vorn::ByteSpan(data, size));
    } catch (const vorn::Invalid&) {
        return 0;
    }
    vorn::Bytes again = vorn::encode_transaction(tx, true);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
    try {
        vorn::transaction_id(tx);
        vorn::check_relay_policy(tx, false);
        if (!tx.inputs.empty()) vorn::key_id(tx.inputs[0].public_key);
    } catch (const vorn::Invalid&) {
    }
    return 0;
}
