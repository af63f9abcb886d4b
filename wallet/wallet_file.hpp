#pragma once

#include <string_view>

#include "core/bytes.hpp"
#include "core/secret_bytes.hpp"
#include "wallet/wallet_key.hpp"

namespace vorn {

// A wallet file holds one key's 32-byte seed, sealed with AES-256-GCM under a key that
// scrypt derives from the password (layout in wallet/wallet_file_format.hpp). Every buffer
// that held the password's derived key or the seed is wiped before it is released, whether
// the call succeeds or fails. All failures are vorn::Invalid.

// scrypt (N = 131072, r = 8, p = 1, at most 256 MiB) to a 32-byte key: "password length must
// be 1..1024 bytes", "scrypt failure".
SecretBytes derive_wallet_key(ByteSpan password, ByteSpan salt);

// Creates the 85-byte wallet file at `path`, owner-only, with a fresh salt and nonce, never
// replacing anything there: "new wallet password requires at least 12 bytes" (checked
// before anything else, so nothing is created), "seed export", "wallet random generation",
// the derivation's failures, "wallet encryption init", "wallet authenticated header",
// "wallet encryption", "wallet encryption final", "wallet authentication tag", and the file
// failures ("cannot create file; existing files are never overwritten").
void save_wallet(const WalletKey& key, std::string_view path, ByteSpan password);

// The key whose seed the wallet file at `path` seals, rebuilt from that seed: the file
// failures ("file open", "file size limit" above 85 bytes), "wallet format or network"
// (another size, magic, version or network), the derivation's failures, the decryption's
// failures below and the seed import's (see wallet_key_from_seed).
WalletKey open_wallet(std::string_view path, ByteSpan password);

// The decryption step of open_wallet: the 32-byte seed sealed in the 85 bytes of a wallet
// file of the right format, given the key derived from its salt. "wallet decryption init",
// "wallet authenticated header", "wallet decryption", "wallet tag load", and "wrong password
// or damaged wallet" when the tag does not verify: a wrong password and a damaged file are
// not told apart.
SecretBytes decrypt_wallet_seed(ByteSpan file, ByteSpan wallet_key);

}  // namespace vorn
