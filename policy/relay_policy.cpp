/*
 * Holds a transaction to the relay limits through a run of require checks: its form, its item
 * counts, then each input's blob lengths and the running size. Bounding the counts first keeps the
 * loop short and the size sum far from overflow.
 */
#include "policy/relay_policy.hpp"

#include "core/errors.hpp"
#include "core/mldsa.hpp"

namespace vorn {

namespace {
constexpr std::size_t kMaxRelayInputs = 32;
constexpr std::size_t kMaxRelayOutputs = 128;
constexpr std::size_t kMaxRelayBytes = 65'536;
// The signed encoding: 20 fixed bytes, 40 per output, and per input a txid, an index and
// the key and signature blobs at their exact lengths.
constexpr std::size_t kFixedBytes = 20;
constexpr std::size_t kOutputBytes = 40;
constexpr std::size_t kSignedInputBytes =
    64 + 4 + 4 + kMlDsaPublicKeyBytes + 4 + kMlDsaSignatureBytes;
static_assert(kSignedInputBytes == 5'337);
}  // namespace

void check_relay_policy(const Transaction& tx, bool unsigned_form) {
    require(tx.version == 1 && tx.coinbase_height == 0 && !tx.inputs.empty() && !tx.outputs.empty(),
            "relay requires a normal transaction");
    require(tx.inputs.size() <= kMaxRelayInputs && tx.outputs.size() <= kMaxRelayOutputs,
            "relay transaction item policy");
    std::size_t size = kFixedBytes + kOutputBytes * tx.outputs.size();
    const std::size_t signature_length = unsigned_form ? 0 : kMlDsaSignatureBytes;
    for (const TxInput& input : tx.inputs) {
        require(input.public_key.size() == kMlDsaPublicKeyBytes &&
                    input.signature.size() == signature_length,
                "relay signature or public key length");
        // Unsigned inputs are counted at their signed size too, so a payment accepted before
        // signing still fits afterwards. With two outputs, 12 inputs make 100 + 12 * 5337 = 64144
        // bytes and pass; a 13th gives 69481 and fails.
        size += kSignedInputBytes;
        require(size <= kMaxRelayBytes,
                "payment exceeds relay size policy; use a smaller payment or consolidate inputs");
    }
}

}  // namespace vorn
