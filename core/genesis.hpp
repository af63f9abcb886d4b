#pragma once

#include <string_view>

#include "core/block.hpp"

namespace vorn {

// Block id of the mainnet genesis block. Compared as text against the computed id, so any
// difference in the header, its encoding, the tag or the digest stops a mainnet program
// before it touches a chain.
inline constexpr std::string_view kMainnetGenesisIdentity =
    "000008b3f1bbfe377a2ddf043b5b1eb951e39e587864d08ba379c5a944ef7d7b"
    "19b58f97b7e92bb0536999a9578a7e676c451beb8bbd6a3389e158f77408eb98";

inline constexpr std::uint64_t kMainnetGenesisTimestamp = 1'792'627'200;  // 2026-10-22
// The smallest nonce that satisfies the header's own proof of work.
inline constexpr std::uint64_t kMainnetGenesisNonce = 4'151'122;
inline constexpr std::uint64_t kLocalGenesisTimestamp = 1'792'195'200;  // 2026-10-17

// Mainnet's is fixed and checked against the identity above ("mainnet genesis identity
// mismatch"); the local network's nonce is searched from 0. Every other identifier,
// testnet included, is refused with "testnet remains reserved".
Block genesis_block(NetworkId network);

// The id of genesis_block(network), worked out once per network: the files of a chain and
// the control channel carry it to say which chain they belong to. Fails as genesis_block.
const Hash512& genesis_id(NetworkId network);

}  // namespace vorn
