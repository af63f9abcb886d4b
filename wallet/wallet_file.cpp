/*
 * Seals a key's seed into a fixed-size encrypted file and rebuilds the key from it. Saving exports
 * the seed, derives an encryption key from the password and a fresh salt, and encrypts with
 * AES-GCM into one buffer that is written out last. Opening checks size and header, derives the
 * same key from the stored salt, verifies the tag while decrypting and only then builds the key.
 * Both directions must feed the cipher the same leading bytes of the file, or the tag cannot
 * match.
 */
#include "wallet/wallet_file.hpp"

#include <algorithm>
#include <limits>

#include <openssl/core_names.h>
#include <openssl/rand.h>

#include "core/byte_writer.hpp"
#include "core/errors.hpp"
#include "core/network_profile.hpp"
#include "storage/private_file.hpp"
#include "wallet/password.hpp"
#include "wallet/wallet_file_format.hpp"

namespace vorn {

namespace {

// Magic, version and this build's network: a wallet of another network is refused before
// any password work.
Bytes wallet_header() {
    ByteWriter writer(kWalletHeaderBytes);
    writer.put_bytes(kWalletMagic);
    writer.put_bytes(Bytes{kWalletFormatVersion});
    writer.put_u32(kProfile.network);
    return std::move(writer).take();
}

SecretBytes export_seed(const WalletKey& key) {
    SecretBytes seed(kWalletSeedBytes);
    std::size_t length = 0;
    require(EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ML_DSA_SEED, seed.data(),
                                            seed.capacity(), &length) == 1 &&
                length == kWalletSeedBytes,
            "seed export");
    // The size is set only once OpenSSL has reported exactly a full seed.
    seed.set_size(length);
    return seed;
}

// OpenSSL counts in int.
int int_size(std::size_t size) {
    return static_cast<int>(size);
}

// Header, salt, nonce, ciphertext and tag.
Bytes seal_seed(ByteSpan seed, ByteSpan password) {
    Bytes file = wallet_header();
    // Grown to full size before any pointer into it is taken; a later resize could move the buffer
    // and leave them dangling.
    file.resize(kWalletFileBytes);
    std::uint8_t* salt = file.data() + kWalletSaltOffset;
    std::uint8_t* nonce = file.data() + kWalletNonceOffset;
    require(RAND_bytes(salt, int_size(kWalletSaltBytes)) == 1 &&
                RAND_bytes(nonce, int_size(kWalletNonceBytes)) == 1,
            "wallet random generation");
    // The salt must be drawn before this, since the stored bytes are what opening derives from.
    SecretBytes key = derive_wallet_key(password, ByteSpan(salt, kWalletSaltBytes));

    EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
    require(context && EVP_EncryptInit_ex2(context.get(), EVP_aes_256_gcm(), key.data(), nonce,
                                           nullptr) == 1,
            "wallet encryption init");
    int length = 0;
    // A null output makes GCM authenticate these bytes without encrypting them. They are read from
    // the file buffer, so salt and nonce have to be in place by now.
    require(EVP_EncryptUpdate(context.get(), nullptr, &length, file.data(),
                              int_size(kWalletAuthenticatedBytes)) == 1,
            "wallet authenticated header");
    std::uint8_t* ciphertext = file.data() + kWalletCiphertextOffset;
    int written = 0;
    require(EVP_EncryptUpdate(context.get(), ciphertext, &written, seed.data(),
                              int_size(seed.size())) == 1,
            "wallet encryption");
    int final_length = 0;
    // GCM adds no padding, so the final step yields no bytes and a 32-byte seed gives 32 bytes of
    // ciphertext.
    require(EVP_EncryptFinal_ex(context.get(), ciphertext + written, &final_length) == 1 &&
                static_cast<std::size_t>(written) + static_cast<std::size_t>(final_length) ==
                    kWalletCiphertextBytes,
            "wallet encryption final");
    // The tag exists only after the final step.
    require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int_size(kWalletTagBytes),
                                file.data() + kWalletTagOffset) == 1,
            "wallet authentication tag");
    return file;
}

}  // namespace

SecretBytes derive_wallet_key(ByteSpan password, ByteSpan salt) {
    require(!password.empty() && password.size() <= kMaxPasswordBytes,
            "password length must be 1..1024 bytes");
    SecretBytes key(kWalletKeyBytes);
    // The memory limit is passed explicitly because scrypt needs about 128 * N * r bytes: 128 *
    // 131072 * 8 is 128 MiB, above OpenSSL's default limit of 32 MiB.
    require(EVP_PBE_scrypt(reinterpret_cast<const char*>(password.data()), password.size(),
                           salt.data(), salt.size(), kScryptN, kScryptR, kScryptP, kScryptMaxMemory,
                           key.data(), key.capacity()) == 1,
            "scrypt failure");
    key.set_size(kWalletKeyBytes);
    return key;
}

void save_wallet(const WalletKey& key, std::string_view path, ByteSpan password) {
    // The 12-byte minimum binds new files only; derivation, and so opening, accepts a password
    // from one byte up.
    require(password.size() >= kMinNewPasswordBytes,
            "new wallet password requires at least 12 bytes");
    SecretBytes seed = export_seed(key);
    write_new_private_file(path, seal_seed(seed.span(), password));
}

// The caller must pass a file of full length and a key of the cipher's size, as the fixed offsets
// are read without a check here; open_wallet tests the length first.
SecretBytes decrypt_wallet_seed(ByteSpan file, ByteSpan wallet_key) {
    EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
    require(context && EVP_DecryptInit_ex2(context.get(), EVP_aes_256_gcm(), wallet_key.data(),
                                           file.data() + kWalletNonceOffset, nullptr) == 1,
            "wallet decryption init");
    int length = 0;
    require(EVP_DecryptUpdate(context.get(), nullptr, &length, file.data(),
                              int_size(kWalletAuthenticatedBytes)) == 1,
            "wallet authenticated header");
    SecretBytes seed(kWalletSeedBytes);
    int written = 0;
    // This plaintext is not yet authenticated and must not leave the function before the final
    // step succeeds.
    require(EVP_DecryptUpdate(context.get(), seed.data(), &written,
                              file.data() + kWalletCiphertextOffset,
                              int_size(kWalletCiphertextBytes)) == 1,
            "wallet decryption");
    // The context keeps the expected tag, so it gets a copy it may hold.
    Bytes tag(file.begin() + kWalletTagOffset, file.end());
    // The expected tag has to be loaded before the final step, which compares against it.
    require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int_size(kWalletTagBytes),
                                tag.data()) == 1,
            "wallet tag load");
    int final_length = 0;
    bool verified = EVP_DecryptFinal_ex(context.get(), seed.data() + written, &final_length) == 1;
    require(
        verified && static_cast<std::size_t>(written) + static_cast<std::size_t>(final_length) ==
                        kWalletSeedBytes,
        "wrong password or damaged wallet");
    // Reached only with a verified tag; on a mismatch the exception leaves first and no seed is
    // returned.
    seed.set_size(kWalletSeedBytes);
    return seed;
}

WalletKey open_wallet(std::string_view path, ByteSpan password) {
    // A file above the limit fails in the read, a shorter one in the next check.
    Bytes file = read_whole_file(path, kWalletFileBytes);
    Bytes header = wallet_header();
    // The size is compared first, so std::equal never runs past the end of a short file.
    require(
        file.size() == kWalletFileBytes && std::equal(header.begin(), header.end(), file.begin()),
        "wallet format or network");
    SecretBytes key =
        derive_wallet_key(password, ByteSpan(file.data() + kWalletSaltOffset, kWalletSaltBytes));
    SecretBytes seed = decrypt_wallet_seed(file, key.span());
    return wallet_key_from_seed(seed.span());
}

}  // namespace vorn
