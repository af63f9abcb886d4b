/*
 * Converts 32-byte key ids to checksummed address texts and back. Encoding regroups the id's bits
 * into five-bit values, puts the version in front, computes a checksum over prefix and values, and
 * maps each value to a character of kCharset. Decoding checks length, prefix, characters, checksum
 * and version in that order, rebuilds the id from the groups, then encodes it again and compares
 * the texts.
 */
#include "core/address.hpp"

#include <cstdint>
#include <span>
#include <vector>

#include "core/errors.hpp"

namespace vorn {

namespace {

constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr char kSeparator = '1';
constexpr std::uint8_t kVersion = 1;
constexpr std::uint32_t kBech32mConstant = 0x2bc830a3;

constexpr std::size_t kPrefixLength = 3;
constexpr std::size_t kDataStart = kPrefixLength + 1;
constexpr std::size_t kKeyIdGroups = 52;  // 256 bits in 5-bit groups, the last padded by 4
constexpr std::size_t kChecksumLength = 6;
constexpr std::size_t kAddressLength = kDataStart + 1 + kKeyIdGroups + kChecksumLength;
static_assert(kAddressLength == 63);

// The state is 30 bits wide. Each step shifts the next five-bit value in at the bottom, and the
// five bits pushed out at the top select which generators are mixed back in. Starting from 1 makes
// leading zero values count; from 0 they would leave the state unchanged.
std::uint32_t polymod(const std::vector<std::uint8_t>& values) {
    static constexpr std::uint32_t kGenerators[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                                     0x2a1462b3};
    std::uint32_t checksum = 1;
    for (std::uint8_t value : values) {
        std::uint32_t top = checksum >> 25;
        checksum = ((checksum & 0x1ffffff) << 5) ^ value;
        for (int i = 0; i < 5; ++i) {
            if ((top >> i) & 1) checksum ^= kGenerators[i];
        }
    }
    return checksum;
}

// The checksum covers the human-readable part, so an address of one network never carries
// a valid checksum for another.
std::vector<std::uint8_t> expand_prefix(std::string_view prefix) {
    // "vrc" becomes 3, 3, 3, 0, 22, 18, 3: the high bits of each character, a zero divider, then
    // the low five bits.
    std::vector<std::uint8_t> values;
    for (char c : prefix) values.push_back(std::uint8_t(c) >> 5);
    values.push_back(0);
    for (char c : prefix) values.push_back(std::uint8_t(c) & 31);
    return values;
}

std::vector<std::uint8_t> key_id_groups(const KeyId& key_id) {
    std::vector<std::uint8_t> groups;
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::uint8_t byte : key_id) {
        // At most four bits are left over from the byte before, so twelve are pending at most and
        // the mask drops only bits already emitted.
        accumulator = ((accumulator << 8) | byte) & 0xffff;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            groups.push_back((accumulator >> bits) & 31);
        }
    }
    // 256 bits fill 51 groups and leave one bit, which becomes the top bit of the 52nd: a final 1
    // gives the group 16.
    if (bits > 0) groups.push_back((accumulator << (5 - bits)) & 31);
    return groups;
}

KeyId key_id_from_groups(std::span<const std::uint8_t> groups) {
    KeyId key_id{};
    std::size_t produced = 0;
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::uint8_t value : groups) {
        accumulator = ((accumulator << 5) | value) & 0xffff;
        bits += 5;
        if (bits > 7) {
            bits -= 8;
            // Cannot trigger for 52 groups (260 bits); kept so the regrouping stays safe
            // whatever length reaches it.
            require(produced < key_id.size(), "address overflow");
            key_id[produced++] = std::uint8_t(accumulator >> bits);
        }
    }
    // The four bits beyond the id must be zero, or 16 different last groups would decode to the
    // same id. Testing the byte count first also keeps back() from being called on an empty span.
    require(produced == key_id.size() && bits == 4 && (groups.back() & 0x0f) == 0,
            "address padding");
    return key_id;
}

}  // namespace

std::string_view address_prefix(NetworkId network) {
    if (network == kMainnet) return "vrc";
    if (network == kLocalNet) return "vrr";
    throw Invalid("address network is not enabled in this mainnet build");
}

std::string encode_address(const KeyId& key_id, NetworkId network) {
    std::string_view prefix = address_prefix(network);
    std::vector<std::uint8_t> values{kVersion};
    for (std::uint8_t group : key_id_groups(key_id)) values.push_back(group);

    std::vector<std::uint8_t> checked = expand_prefix(prefix);
    checked.insert(checked.end(), values.begin(), values.end());
    // Six zero values hold the checksum's place, so that once the real ones replace them, polymod
    // over the whole yields kBech32mConstant, which is what decoding tests.
    checked.insert(checked.end(), kChecksumLength, 0);
    std::uint32_t checksum = polymod(checked) ^ kBech32mConstant;

    std::string text(prefix);
    text.push_back(kSeparator);
    for (std::uint8_t value : values) text.push_back(kCharset[value]);
    for (int shift = 25; shift >= 0; shift -= 5) text.push_back(kCharset[(checksum >> shift) & 31]);
    return text;
}

KeyId decode_address(std::string_view text, NetworkId network) {
    std::string_view prefix = address_prefix(network);
    require(text.size() == kAddressLength && text.substr(0, kPrefixLength) == prefix &&
                text[kPrefixLength] == kSeparator,
            "address network or length");

    std::vector<std::uint8_t> values;
    for (char c : text.substr(kDataStart)) {
        // A character's position in the charset is its value, so 'p' gives 1; upper-case letters
        // are not in it and are refused.
        std::size_t value = kCharset.find(c);
        require(value != std::string_view::npos, "address character or case");
        values.push_back(std::uint8_t(value));
    }

    std::vector<std::uint8_t> checked = expand_prefix(prefix);
    checked.insert(checked.end(), values.begin(), values.end());
    require(polymod(checked) == kBech32mConstant, "address checksum");
    require(values.front() == kVersion, "address version");

    KeyId key_id =
        key_id_from_groups(std::span<const std::uint8_t>(values).subspan(1, kKeyIdGroups));
    // The checks above already pin the text down to one per key id; comparing with the
    // re-encoding keeps that promise even if they are ever loosened.
    require(encode_address(key_id, network) == text, "noncanonical address");
    return key_id;
}

}  // namespace vorn
