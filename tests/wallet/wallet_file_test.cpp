/*
 * Checks the encrypted wallet file from saving to opening: its layout, its permissions, the
 * refusal of damaged or mismatched files, and the key derivation. The fixture gives each test an
 * empty directory and the same key, made from a fixed seed. Saving and opening both derive a key
 * from the password, so the damage tests either derive once and call decrypt_wallet_seed directly,
 * or use files refused before the derivation.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/hex.hpp"
#include "core/mldsa.hpp"
#include "core/network_profile.hpp"
#include "storage/private_file.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temporary_directory.hpp"
#include "wallet/wallet_file.hpp"
#include "wallet/wallet_file_format.hpp"

namespace vorn {
namespace {

using test::failure_of;

// Every save and open costs a real scrypt derivation (128 MiB and about a second; each test
// may run in a process of its own), so each test derives only what it must.
class WalletFileTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return directory_.file(name); }
    static ByteSpan password() { return as_bytes(kPassword); }
    // The limit only has to exceed the size of a wallet file; the size itself is checked by the
    // tests.
    Bytes read(const std::string& name) const { return read_whole_file(path(name), 1000); }
    // Creates a new file and never overwrites, so a test needs a different name for each file it
    // writes.
    std::string write(const std::string& name, const Bytes& bytes) const {
        write_new_private_file(path(name), bytes);
        return path(name);
    }
    std::string save(const std::string& name) const {
        save_wallet(key_, path(name), password());
        return path(name);
    }

    // Four letters, a byte of 1, then the network number with its lowest byte first: 0x01020304
    // would be stored as 04 03 02 01. It is spelled out here instead of taken from the wallet
    // code, so a change of the format shows up as a failure.
    static Bytes expected_header() {
        const std::uint32_t network = kProfile.network;
        return {'V',
                'W',
                'L',
                'T',
                1,
                static_cast<std::uint8_t>(network),
                static_cast<std::uint8_t>(network >> 8),
                static_cast<std::uint8_t>(network >> 16),
                static_cast<std::uint8_t>(network >> 24)};
    }

    // Exactly 12 bytes, the shortest password that save_wallet accepts.
    static constexpr std::string_view kPassword = "twelve bytes";
    test::TemporaryDirectory directory_;
    WalletKey key_ = wallet_key_from_seed(Bytes(kWalletSeedBytes, 0x42));
};

// Two saves and two opens make four derivations, which is why the other checks on a valid file are
// gathered here too.
TEST_F(WalletFileTest, TwoSavesDifferButOpenToTheSameKey) {
    save("first");
    save("second");
    Bytes first = read("first");
    Bytes second = read("second");
    for (const Bytes& file : {first, second}) {
        ASSERT_EQ(file.size(), kWalletFileBytes);
        EXPECT_EQ(Bytes(file.begin(), file.begin() + kWalletHeaderBytes), expected_header());
    }
    // The file holds the wallet's seed, so group and others must have no access, even though it is
    // encrypted.
    EXPECT_EQ(std::filesystem::status(path("first")).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Salt, nonce, ciphertext and tag are all fresh: no region repeats.
    for (auto [offset, size] : {std::pair{kWalletSaltOffset, kWalletSaltBytes},
                                {kWalletNonceOffset, kWalletNonceBytes},
                                {kWalletCiphertextOffset, kWalletCiphertextBytes},
                                {kWalletTagOffset, kWalletTagBytes}}) {
        EXPECT_FALSE(std::equal(first.begin() + offset, first.begin() + offset + size,
                                second.begin() + offset))
            << "region at " << offset;
    }

    WalletKey from_first = open_wallet(path("first"), password());
    WalletKey from_second = open_wallet(path("second"), password());
    EXPECT_EQ(wallet_public_key(from_first), wallet_public_key(key_));
    EXPECT_EQ(wallet_key_id(from_second), wallet_key_id(key_));

    Bytes message = {1, 2, 3};
    Bytes signature = sign_with_wallet_key(from_first, message);
    // Signing is randomised, so the same key and message give a different signature.
    EXPECT_NE(sign_with_wallet_key(from_first, message), signature);
    // Signed with the key from one file and verified with the key from the other, which ties the
    // two files to one key pair.
    EXPECT_TRUE(mldsa_verify(wallet_public_key(from_second), message, signature));
}

TEST_F(WalletFileTest, WrongPasswordAndEveryChangedByteAfterTheHeaderAreRefused) {
    Bytes file = read_whole_file(save("wallet"), kWalletFileBytes);
    // Only the case of the last letter differs. The message is the same as for damage, since a
    // failed tag cannot tell the two apart.
    EXPECT_EQ(failure_of([&] { open_wallet(path("wallet"), as_bytes("twelve byteS")); }),
              "wrong password or damaged wallet");

    // Derived once for the whole loop below; going through open_wallet would cost a scrypt run for
    // each byte of the file.
    SecretBytes key =
        derive_wallet_key(password(), ByteSpan(file.data() + kWalletSaltOffset, kWalletSaltBytes));
    // The untouched file decrypts with this key, so the refusals that follow are due to the
    // changed byte alone.
    EXPECT_EQ(decrypt_wallet_seed(file, key.span()).size(), kWalletSeedBytes);
    // In use a changed salt also changes the derived key (a wrong password, as above); with
    // the same key this shows the salt is covered by the tag like the rest.
    for (std::size_t offset = kWalletHeaderBytes; offset < kWalletFileBytes; ++offset) {
        Bytes damaged = file;
        damaged[offset] ^= 0x01;
        EXPECT_EQ(failure_of([&] { decrypt_wallet_seed(damaged, key.span()); }),
                  "wrong password or damaged wallet")
            << "byte " << offset;
    }
}

TEST_F(WalletFileTest, HeaderAndSizeAreCheckedBeforeAnyDerivation) {
    // Only the header and the size matter before the password is used, so no real
    // encryption is needed here.
    Bytes file = expected_header();
    // The filler brings the file to the right size, so in the loop below the flipped header byte
    // is the only thing that can be refused before the password is used.
    file.resize(kWalletFileBytes, 0x5c);
    for (std::size_t offset = 0; offset < kWalletHeaderBytes; ++offset) {
        Bytes damaged = file;
        damaged[offset] ^= 0x01;
        std::string name = "header-" + std::to_string(offset);
        EXPECT_EQ(failure_of([&] { open_wallet(write(name, damaged), password()); }),
                  "wallet format or network")
            << "byte " << offset;
    }
    // One byte short is still read and then fails the format check; one byte over, below, is
    // already stopped by the size limit of the read, hence the other message.
    Bytes short_file(file.begin(), file.end() - 1);
    EXPECT_EQ(failure_of([&] { open_wallet(write("short", short_file), password()); }),
              "wallet format or network");
    Bytes long_file = file;
    long_file.push_back(0);
    EXPECT_EQ(failure_of([&] { open_wallet(write("long", long_file), password()); }),
              "file size limit");
    EXPECT_EQ(failure_of([&] { open_wallet(path("missing"), password()); }), "file open");
}

TEST_F(WalletFileTest, NewWalletPasswordOfElevenBytesCreatesNothing) {
    EXPECT_EQ(failure_of([&] { save_wallet(key_, path("weak"), as_bytes("eleven byte")); }),
              "new wallet password requires at least 12 bytes");
    // The password is checked before the file is created, so a refusal leaves no empty or partial
    // file behind.
    EXPECT_FALSE(std::filesystem::exists(path("weak")));
}

TEST_F(WalletFileTest, AnExistingFileIsNeverReplaced) {
    std::string existing = write("existing", Bytes{'k', 'e', 'e', 'p'});
    EXPECT_EQ(failure_of([&] { save_wallet(key_, existing, password()); }),
              "cannot create file; existing files are never overwritten");
    // The message alone would not show that the old content survived, so the file is read back.
    EXPECT_EQ(read("existing"), (Bytes{'k', 'e', 'e', 'p'}));
}

TEST(WalletKeyDerivation, KnownAnswer) {
    // scrypt with N = 131072, r = 8, p = 1 over a fixed password and salt, worked out once by
    // an implementation of its own: every wallet ever written depends on these parameters.
    Bytes salt(kWalletSaltBytes);
    // The salt is the byte sequence 0, 1, 2 and so on, so the input can be rebuilt in another
    // implementation.
    for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = std::uint8_t(i);
    const SecretBytes key = derive_wallet_key(as_bytes("correct horse battery"), salt);
    EXPECT_EQ(to_hex(key.span()),
              "af5ecdbec02ddf047a3df2b4942e217b0b69c80fd3276e1923abbe0d1c80ea89");
}

TEST(WalletKeyDerivation, PasswordLengthIsCheckedBeforeScrypt) {
    Bytes salt(kWalletSaltBytes, 0);
    // Derivation itself accepts 1 to 1024 bytes; the minimum of 12 applies only when a new wallet
    // is saved. Both ends are tested just outside the range: 0 bytes here and 1025 below.
    EXPECT_EQ(failure_of([&] { derive_wallet_key({}, salt); }),
              "password length must be 1..1024 bytes");
    Bytes too_long(1025, 'a');
    EXPECT_EQ(failure_of([&] { derive_wallet_key(too_long, salt); }),
              "password length must be 1..1024 bytes");
}

}  // namespace
}  // namespace vorn
