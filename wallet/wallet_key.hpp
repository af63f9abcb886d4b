#pragma once

#include "core/bytes.hpp"
#include "core/openssl_types.hpp"

namespace vorn {

// One ML-DSA-65 key pair. Only its 32-byte seed is ever stored; the pair is regenerated
// from it, as FIPS 204 key generation does, whenever it is needed.
using WalletKey = EvpPkeyPtr;

inline constexpr std::size_t kWalletSeedBytes = 32;

// A fresh key pair from the provider's random seed: "ML-DSA-65 provider required; rebuild
// with pinned OpenSSL", "keygen initialization", "ML-DSA keygen failure", "ML-DSA-65 key
// unavailable".
WalletKey generate_wallet_key();

// The key pair of a 32-byte seed: "key import init", "seed recovery failure", "ML-DSA-65
// key unavailable".
WalletKey wallet_key_from_seed(ByteSpan seed);

// The 1952-byte public key: "public key export".
Bytes wallet_public_key(const WalletKey& key);

// The identity that owns the key's outputs: key_id of its public key.
KeyId wallet_key_id(const WalletKey& key);

// Pure ML-DSA-65 over the message, randomised: "ML-DSA signing init", "ML-DSA signing
// failure".
Bytes sign_with_wallet_key(const WalletKey& key, ByteSpan message);

}  // namespace vorn
