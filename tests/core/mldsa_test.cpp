/*
 * Exercises ML-DSA signing and verification over the messages that transaction inputs commit to. A
 * shared fixture holds two key pairs and builds a transaction with one input for each. Tests
 * derive a message from network, transaction, input index and coin, sign it with a test key and
 * hand key, message and signature to mldsa_verify. Most checks then change one part and expect a
 * refusal.
 */
#include <gtest/gtest.h>

#include "core/mldsa.hpp"
#include "core/transaction.hpp"
#include "tests/support/mldsa_test_key.hpp"

namespace vorn {
namespace {

class MlDsa : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Made once for the suite and shared through static pointers, so tests must not alter the
        // keys; TearDownTestSuite frees them.
        alice_ = new test::MlDsaTestKey();
        bob_ = new test::MlDsaTestKey();
    }
    static void TearDownTestSuite() {
        delete alice_;
        delete bob_;
    }

    // A two-input transaction whose inputs are Alice's and Bob's.
    static Transaction two_inputs() {
        Transaction tx;
        tx.inputs.resize(2);
        // Different fill bytes give the two inputs distinct outpoints.
        tx.inputs[0].prevout.txid.fill(1);
        tx.inputs[0].public_key = alice_->public_key();
        tx.inputs[1].prevout.txid.fill(2);
        tx.inputs[1].public_key = bob_->public_key();
        tx.outputs.push_back(TxOutput{900, KeyId{}});
        return tx;
    }

    static inline test::MlDsaTestKey* alice_ = nullptr;
    static inline test::MlDsaTestKey* bob_ = nullptr;
};

TEST_F(MlDsa, ProviderIsAvailable) {
    EXPECT_TRUE(mldsa_available());
}

TEST_F(MlDsa, SignatureVerifiesOnlyForItsOwnMessageAndKey) {
    Transaction tx = two_inputs();
    Coin coin{.value = 1000, .owner = key_id(alice_->public_key()), .height = 3};
    Bytes message = signature_message(kMainnet, tx, 0, coin);
    Bytes signature = alice_->sign(message);
    ASSERT_EQ(signature.size(), kMlDsaSignatureBytes);
    EXPECT_TRUE(mldsa_verify(alice_->public_key(), message, signature));

    // Each variant departs from the signed message in one respect, so an accepted signature would
    // point at the one field that the message fails to cover. The other_prevout case changes input
    // 1 while input 0 is being signed: a signature binds all the outpoints, not just its own.
    Coin other_value = coin;
    other_value.value += 1;
    Coin other_owner = coin;
    other_owner.owner[0] ^= 1;
    Transaction other_output = tx;
    other_output.outputs[0].value += 1;
    Transaction other_prevout = tx;
    other_prevout.inputs[1].prevout.index = 1;
    const Bytes altered[] = {
        signature_message(kMainnet, tx, 1, coin),
        signature_message(kLocalNet, tx, 0, coin),
        signature_message(kMainnet, tx, 0, other_value),
        signature_message(kMainnet, tx, 0, other_owner),
        signature_message(kMainnet, other_output, 0, coin),
        signature_message(kMainnet, other_prevout, 0, coin),
    };
    for (const Bytes& other : altered) {
        EXPECT_FALSE(mldsa_verify(alice_->public_key(), other, signature));
    }
    EXPECT_FALSE(mldsa_verify(bob_->public_key(), message, signature));
    Bytes flipped = signature;
    flipped[100] ^= 0x01;
    EXPECT_FALSE(mldsa_verify(alice_->public_key(), message, flipped));
}

TEST_F(MlDsa, WrongLengthsAreRejected) {
    Bytes message = {1, 2, 3};
    Bytes signature = alice_->sign(message);
    Bytes shorter(signature.begin(), signature.end() - 1);
    Bytes longer = signature;
    longer.push_back(0);
    EXPECT_FALSE(mldsa_verify(alice_->public_key(), message, shorter));
    EXPECT_FALSE(mldsa_verify(alice_->public_key(), message, longer));
    Bytes key = alice_->public_key();
    key.pop_back();
    EXPECT_FALSE(mldsa_verify(key, message, signature));
    // This key has the right length, so the refusal has to come from the verification itself and
    // not from a length check.
    EXPECT_FALSE(mldsa_verify(Bytes(kMlDsaPublicKeyBytes, 0), message, signature));
}

TEST_F(MlDsa, OtherInputsSignaturesDoNotMatterButChangeTheTxid) {
    Transaction tx = two_inputs();
    Coin coin{.value = 1000, .owner = key_id(alice_->public_key()), .height = 3};
    tx.inputs[0].signature = alice_->sign(signature_message(kMainnet, tx, 0, coin));
    // Filler of full signature length, not a real signature: input 0 must verify whatever the
    // other input carries.
    tx.inputs[1].signature = Bytes(kMlDsaSignatureBytes, 0x55);
    Hash512 txid = transaction_id(tx);

    tx.inputs[1].signature[0] = 0x56;
    EXPECT_NE(transaction_id(tx), txid);
    // The message is rebuilt now that both signatures are filled in, whereas it was signed while
    // both were empty. It verifies only because signature_message leaves signature bytes out.
    EXPECT_TRUE(mldsa_verify(alice_->public_key(), signature_message(kMainnet, tx, 0, coin),
                             tx.inputs[0].signature));
}

TEST_F(MlDsa, SigningIsRandomised) {
    Bytes message = {9, 9, 9};
    EXPECT_NE(alice_->sign(message), alice_->sign(message));
}

}  // namespace
}  // namespace vorn
