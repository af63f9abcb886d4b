#include <gtest/gtest.h>

#include <filesystem>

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

// Every derivation costs scrypt's real price (128 MiB and about a second), so the wallet
// files are made once for the whole suite and each test derives only what it must.
class WalletFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        directory_ = new test::TemporaryDirectory();
        key_ = new WalletKey(wallet_key_from_seed(Bytes(kWalletSeedBytes, 0x42)));
        save_wallet(*key_, path("first"), password());
        save_wallet(*key_, path("second"), password());
    }
    static void TearDownTestSuite() {
        delete key_;
        delete directory_;
    }

    static std::string path(const std::string& name) { return directory_->file(name); }
    static ByteSpan password() { return as_bytes(kPassword); }
    static Bytes read(const std::string& name) { return read_whole_file(path(name), 1000); }
    static std::string write(const std::string& name, const Bytes& bytes) {
        write_new_private_file(path(name), bytes);
        return path(name);
    }

    static constexpr std::string_view kPassword = "twelve bytes";
    static test::TemporaryDirectory* directory_;
    static WalletKey* key_;
};

test::TemporaryDirectory* WalletFileTest::directory_ = nullptr;
WalletKey* WalletFileTest::key_ = nullptr;

TEST_F(WalletFileTest, LayoutHeaderAndOwnerOnlyFile) {
    Bytes file = read("first");
    ASSERT_EQ(file.size(), kWalletFileBytes);
    const std::uint32_t network = kProfile.network;
    Bytes header = {'V',
                    'W',
                    'L',
                    'T',
                    1,
                    static_cast<std::uint8_t>(network),
                    static_cast<std::uint8_t>(network >> 8),
                    static_cast<std::uint8_t>(network >> 16),
                    static_cast<std::uint8_t>(network >> 24)};
    EXPECT_EQ(Bytes(file.begin(), file.begin() + kWalletHeaderBytes), header);
    auto permissions = std::filesystem::status(path("first")).permissions();
    EXPECT_EQ(permissions,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(WalletFileTest, TwoSavesDifferButOpenToTheSameKey) {
    Bytes first = read("first");
    Bytes second = read("second");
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
    EXPECT_EQ(wallet_public_key(from_first), wallet_public_key(*key_));
    EXPECT_EQ(wallet_key_id(from_second), wallet_key_id(*key_));

    Bytes message = {1, 2, 3};
    Bytes signature = sign_with_wallet_key(from_first, message);
    EXPECT_NE(sign_with_wallet_key(from_first, message), signature);
    EXPECT_TRUE(mldsa_verify(wallet_public_key(from_second), message, signature));
}

TEST_F(WalletFileTest, WrongPasswordIsRefused) {
    EXPECT_EQ(failure_of([] { open_wallet(path("first"), as_bytes("twelve byteS")); }),
              "wrong password or damaged wallet");
}

TEST_F(WalletFileTest, EveryByteAfterTheHeaderIsAuthenticated) {
    Bytes file = read("first");
    SecretBytes key =
        derive_wallet_key(password(), ByteSpan(file.data() + kWalletSaltOffset, kWalletSaltBytes));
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
    Bytes file = read("first");
    for (std::size_t offset = 0; offset < kWalletHeaderBytes; ++offset) {
        Bytes damaged = file;
        damaged[offset] ^= 0x01;
        std::string name = "header-" + std::to_string(offset);
        EXPECT_EQ(failure_of([&] { open_wallet(write(name, damaged), password()); }),
                  "wallet format or network")
            << "byte " << offset;
    }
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
    EXPECT_EQ(failure_of([] { save_wallet(*key_, path("weak"), as_bytes("eleven byte")); }),
              "new wallet password requires at least 12 bytes");
    EXPECT_FALSE(std::filesystem::exists(path("weak")));
}

TEST_F(WalletFileTest, AnExistingFileIsNeverReplaced) {
    Bytes before = read("first");
    EXPECT_EQ(failure_of([] { save_wallet(*key_, path("first"), password()); }),
              "cannot create file; existing files are never overwritten");
    EXPECT_EQ(read("first"), before);
}

TEST(WalletKeyDerivation, PasswordLengthIsCheckedBeforeScrypt) {
    Bytes salt(kWalletSaltBytes, 0);
    EXPECT_EQ(failure_of([&] { derive_wallet_key({}, salt); }),
              "password length must be 1..1024 bytes");
    Bytes too_long(1025, 'a');
    EXPECT_EQ(failure_of([&] { derive_wallet_key(too_long, salt); }),
              "password length must be 1..1024 bytes");
}

}  // namespace
}  // namespace vorn
