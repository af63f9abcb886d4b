#pragma once

#include "core/transaction.hpp"

namespace vorn {

// What a node relays and keeps in its mempool, and what a wallet lets a user sign: a
// normal transaction of at most 32 inputs and 128 outputs whose signed encoding fits in
// 64 KiB. In `unsigned_form` every signature must still be empty (a payment about to be
// signed), otherwise every key and signature must have its exact ML-DSA-65 length.
void check_relay_policy(const Transaction& tx, bool unsigned_form);

}  // namespace vorn
