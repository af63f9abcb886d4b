/*
 * Feeds made-up transactions to the relay policy and compares the failure message, or "no
 * failure", with the expected one. Keys and signatures are filler bytes, so the cases turn on
 * counts, lengths and header fields. A final check ties the sizes used to the real encoder.
 */
#include <gtest/gtest.h>

#include "core/mldsa.hpp"
#include "policy/relay_policy.hpp"
#include "tests/support/failure.hpp"

namespace vorn {
namespace {

using test::failure_of;

// Gives the inputs distinct outpoint indexes and public keys of full length; a signature_bytes of
// 0 makes the unsigned form.
Transaction shaped(std::size_t inputs, std::size_t outputs, std::size_t signature_bytes) {
    Transaction tx;
    for (std::size_t i = 0; i < inputs; ++i) {
        TxInput input;
        input.prevout.index = std::uint32_t(i);
        input.public_key.assign(kMlDsaPublicKeyBytes, 1);
        input.signature.assign(signature_bytes, 2);
        tx.inputs.push_back(input);
    }
    tx.outputs.assign(outputs, TxOutput{1, KeyId{}});
    return tx;
}

TEST(RelayPolicy, ShapesAndSizes) {
    const std::string too_big =
        "payment exceeds relay size policy; use a smaller payment or consolidate inputs";
    // These three each change one thing in the same one-input, one-output shape, so the expected
    // message belongs to that change.
    Transaction coinbase_like = shaped(1, 1, kMlDsaSignatureBytes);
    coinbase_like.coinbase_height = 3;
    Transaction version_two = shaped(1, 1, kMlDsaSignatureBytes);
    version_two.version = 2;
    Transaction short_key = shaped(1, 1, kMlDsaSignatureBytes);
    short_key.inputs[0].public_key.pop_back();

    // The signed size is 20 bytes plus 40 per output and 5,337 per input: 12 inputs and one output
    // make 64,104 and pass, 13 make 69,441 and fail. By that count 33 inputs are over the size
    // limit too, yet the item message is expected, so the item counts must be judged before the
    // size.
    struct {
        const char* name;
        Transaction tx;
        bool unsigned_form;
        std::string message;
    } cases[] = {
        {"twelve inputs, one output", shaped(12, 1, kMlDsaSignatureBytes), false, "no failure"},
        {"thirteen inputs, one output", shaped(13, 1, kMlDsaSignatureBytes), false, too_big},
        {"unsigned form", shaped(2, 3, 0), true, "no failure"},
        {"unsigned form with a signature", shaped(2, 3, kMlDsaSignatureBytes), true,
         "relay signature or public key length"},
        {"signed form without signatures", shaped(2, 3, 0), false,
         "relay signature or public key length"},
        {"short key", short_key, false, "relay signature or public key length"},
        {"no inputs", shaped(0, 1, 0), false, "relay requires a normal transaction"},
        {"no outputs", shaped(1, 0, kMlDsaSignatureBytes), false,
         "relay requires a normal transaction"},
        {"coinbase height", coinbase_like, false, "relay requires a normal transaction"},
        {"version 2", version_two, false, "relay requires a normal transaction"},
        {"33 inputs", shaped(33, 1, 0), true, "relay transaction item policy"},
        {"129 outputs", shaped(1, 129, 0), true, "relay transaction item policy"},
        {"128 outputs", shaped(1, 128, 0), true, "no failure"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_of([&] { check_relay_policy(c.tx, c.unsigned_form); }), c.message)
            << c.name;
    }
    // The size the policy counts is the real signed encoding's.
    EXPECT_EQ(encode_transaction(shaped(12, 1, kMlDsaSignatureBytes), true).size(),
              20u + 40u + 12u * 5'337u);
}

}  // namespace
}  // namespace vorn
