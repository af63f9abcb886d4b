#pragma once

#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/network.hpp"

namespace vorn {

// Addresses are Bech32m texts of exactly 63 lower-case characters: a three-letter
// human-readable part naming the network, "1", the version character "p", the 32 key-id
// bytes as 52 five-bit characters, and a six-character checksum. Exactly one text exists
// for each key id and network, so equal key ids always print as equal addresses.

// The human-readable part of a network's addresses; networks without addresses fail with
// "address network is not enabled in this mainnet build".
std::string_view address_prefix(NetworkId network);

// Fails only for a network without addresses.
std::string encode_address(const KeyId& key_id, NetworkId network);

// Accepts exactly the texts encode_address produces for `network`. The caller always names
// the network it expects: nothing infers the network from the text.
KeyId decode_address(std::string_view text, NetworkId network);

}  // namespace vorn
