#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/chain_state.hpp"

namespace vorn::test {

Bytes read_file(const std::string& path);
void write_file(const std::string& path, ByteSpan bytes);

// Every active coin, those only a state store holds included.
UtxoMap every_coin(const ChainState& state);

// What two loads of the same chain must agree on: tip, active set, accepted blocks, every
// index entry's header, delta, work and stored location, and the active chain by height.
::testing::AssertionResult same_chain(const ChainState& a, const ChainState& b);

// The active chain's ids from genesis to the tip, as the state finds them by height.
std::vector<Hash512> active_ids(const ChainState& state);

}  // namespace vorn::test
