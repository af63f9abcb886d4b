#include "core/address.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <vector>

#include "tests/support/failure.hpp"

namespace vorn {
namespace {

using test::failure_of;

constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::uint32_t kBech32m = 0x2bc830a3;
constexpr std::uint32_t kBech32 = 1;

// An independent Bech32 checksum, so tests can forge texts whose checksum is right while
// some other field is wrong.
std::uint32_t reference_polymod(std::string_view prefix, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> values;
    for (char c : prefix) values.push_back(std::uint8_t(c) >> 5);
    values.push_back(0);
    for (char c : prefix) values.push_back(std::uint8_t(c) & 31);
    values.insert(values.end(), data.begin(), data.end());
    const std::uint32_t generators[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                         0x2a1462b3};
    std::uint32_t checksum = 1;
    for (std::uint8_t v : values) {
        std::uint32_t top = checksum >> 25;
        checksum = ((checksum & 0x1ffffff) << 5) ^ v;
        for (int i = 0; i < 5; ++i) {
            if ((top >> i) & 1) checksum ^= generators[i];
        }
    }
    return checksum;
}

std::vector<std::uint8_t> values_of(std::string_view characters) {
    std::vector<std::uint8_t> values;
    for (char c : characters) values.push_back(std::uint8_t(kCharset.find(c)));
    return values;
}

// prefix "1" data checksum, with the checksum made for `constant`.
std::string checksummed(std::string_view prefix, const std::vector<std::uint8_t>& data,
                        std::uint32_t constant) {
    std::vector<std::uint8_t> padded = data;
    padded.insert(padded.end(), 6, 0);
    std::uint32_t checksum = reference_polymod(prefix, padded) ^ constant;
    std::string text(prefix);
    text.push_back('1');
    for (std::uint8_t v : data) text.push_back(kCharset[v]);
    for (int shift = 25; shift >= 0; shift -= 5) text.push_back(kCharset[(checksum >> shift) & 31]);
    return text;
}

// Index of the key id's last group, whose four low bits are padding, among the data values.
constexpr std::size_t kLastGroup = 52;

// Version and key-id values of a valid mainnet address, ready to be altered and re-checksummed.
std::vector<std::uint8_t> data_values(std::string_view address) {
    return values_of(address.substr(4, 53));
}

KeyId sequential_key_id() {
    KeyId key_id;
    for (std::size_t i = 0; i < key_id.size(); ++i) key_id[i] = std::uint8_t(i);
    return key_id;
}

TEST(Address, ReferenceChecksumAgreesWithPublishedVectors) {
    // "a1lqfn3a" is a published valid Bech32m string, "a12uel5l" a valid Bech32 one.
    EXPECT_EQ(reference_polymod("a", values_of("lqfn3a")), kBech32m);
    EXPECT_EQ(reference_polymod("a", values_of("2uel5l")), kBech32);
}

TEST(Address, KnownAnswer) {
    // Computed by an independent big-integer implementation of the encoding.
    EXPECT_EQ(encode_address(sequential_key_id(), kMainnet),
              "vrc1pqqqsyqcyq5rqwzqfpg9scrgwpugpzysnzs23v9ccrydpk8qarc0s6l42an");
    EXPECT_EQ(encode_address(sequential_key_id(), kLocalNet),
              "vrr1pqqqsyqcyq5rqwzqfpg9scrgwpugpzysnzs23v9ccrydpk8qarc0stx85pv");
}

TEST(Address, RoundTripForManyKeyIds) {
    std::mt19937 generator(20240611);
    std::vector<KeyId> key_ids{KeyId{}, sequential_key_id()};
    KeyId all_ones;
    all_ones.fill(0xff);
    key_ids.push_back(all_ones);
    for (int i = 0; i < 200; ++i) {
        KeyId key_id;
        for (auto& byte : key_id) byte = std::uint8_t(generator());
        key_ids.push_back(key_id);
    }
    for (const KeyId& key_id : key_ids) {
        std::string mainnet = encode_address(key_id, kMainnet);
        ASSERT_EQ(mainnet.size(), 63u);
        EXPECT_EQ(mainnet.substr(0, 5), "vrc1p");
        EXPECT_EQ(decode_address(mainnet, kMainnet), key_id);
        EXPECT_EQ(mainnet, checksummed("vrc", data_values(mainnet), kBech32m));

        std::string local = encode_address(key_id, kLocalNet);
        EXPECT_EQ(local.substr(0, 5), "vrr1p");
        EXPECT_EQ(decode_address(local, kLocalNet), key_id);
    }
}

TEST(Address, NetworksWithoutAddresses) {
    const std::string valid = encode_address(sequential_key_id(), kMainnet);
    const std::string message = "address network is not enabled in this mainnet build";
    EXPECT_EQ(address_prefix(kMainnet), "vrc");
    EXPECT_EQ(address_prefix(kLocalNet), "vrr");
    for (NetworkId network : {kTestnet, network_id("VRM1"), NetworkId(0)}) {
        EXPECT_EQ(failure_of([&] { address_prefix(network); }), message);
        EXPECT_EQ(failure_of([&] { encode_address(sequential_key_id(), network); }), message);
        // Refused before the text is looked at, valid or not.
        EXPECT_EQ(failure_of([&] { decode_address(valid, network); }), message);
        EXPECT_EQ(failure_of([&] { decode_address("", network); }), message);
    }
}

TEST(Address, RejectsMalformedTexts) {
    const std::string valid = encode_address(sequential_key_id(), kMainnet);
    const std::vector<std::uint8_t> data = data_values(valid);

    std::string upper_data = valid;
    std::transform(upper_data.begin() + 4, upper_data.end(), upper_data.begin() + 4,
                   [](char c) { return char(std::toupper(c)); });
    std::string upper_all = valid;
    std::transform(upper_all.begin(), upper_all.end(), upper_all.begin(),
                   [](char c) { return char(std::toupper(c)); });

    std::vector<std::uint8_t> padding_set = data;
    padding_set[kLastGroup] |= 0x01;
    std::vector<std::uint8_t> version_zero = data;
    version_zero.front() = 0;
    std::vector<std::uint8_t> version_two = data;
    version_two.front() = 2;

    struct {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"upper-case data part", upper_data, "address character or case"},
        {"upper-case copy", upper_all, "address network or length"},
        {"62 characters", valid.substr(0, 62), "address network or length"},
        {"64 characters", valid + "q", "address network or length"},
        // The length is judged before any character is looked at.
        {"64 characters ending badly", valid + "B", "address network or length"},
        {"local address", encode_address(sequential_key_id(), kLocalNet),
         "address network or length"},
        {"wrong separator", "vrcp" + valid.substr(4), "address network or length"},
        {"character outside the set", valid.substr(0, 20) + "b" + valid.substr(21),
         "address character or case"},
        {"second separator", valid.substr(0, 30) + "1" + valid.substr(31),
         "address character or case"},
        {"bech32 checksum", checksummed("vrc", data, kBech32), "address checksum"},
        {"checksum for another prefix", "vrc" + checksummed("vrr", data, kBech32m).substr(3),
         "address checksum"},
        {"version q", checksummed("vrc", version_zero, kBech32m), "address version"},
        {"version z", checksummed("vrc", version_two, kBech32m), "address version"},
        {"padding bit", checksummed("vrc", padding_set, kBech32m), "address padding"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_of([&] { decode_address(c.text, kMainnet); }), c.message) << c.name;
    }
}

TEST(Address, EverySinglePaddingBitIsRefused) {
    const std::vector<std::uint8_t> data =
        data_values(encode_address(sequential_key_id(), kMainnet));
    for (std::uint8_t low = 1; low < 16; ++low) {
        std::vector<std::uint8_t> altered = data;
        altered[kLastGroup] |= low;
        EXPECT_EQ(
            failure_of([&] { decode_address(checksummed("vrc", altered, kBech32m), kMainnet); }),
            "address padding")
            << int(low);
    }
}

TEST(Address, AnySingleCharacterChangeIsCaught) {
    const std::string valid = encode_address(sequential_key_id(), kMainnet);
    for (std::size_t position = 0; position < valid.size(); ++position) {
        for (char replacement : std::string(kCharset) + "1bio") {
            if (replacement == valid[position]) continue;
            std::string altered = valid;
            altered[position] = replacement;
            std::string expected = position < 4 ? "address network or length"
                                   : kCharset.find(replacement) == std::string_view::npos
                                       ? "address character or case"
                                       : "address checksum";
            EXPECT_EQ(failure_of([&] { decode_address(altered, kMainnet); }), expected)
                << position << " " << replacement;
        }
    }
}

// "noncanonical address" and "address overflow" cannot be reached through decode_address:
// the length check fixes 52 key-id groups (260 bits, never more than 32 bytes), the padding
// check fixes the four spare bits, and the character set has one character per value, so a
// text that passes every earlier check is exactly the encoding of the key id it carries.
// The round-trip test above is what pins that down.

}  // namespace
}  // namespace vorn
