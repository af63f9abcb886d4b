#pragma once

#include "core/chain_state.hpp"

namespace vorn {

// The full block `id`, from memory or read back from the chain's body store (its journal files)
// and checked against the recorded checksum and identity. Each read opens the file anew,
// so readers share no position.
Block read_block_body(const ChainState& state, const Hash512& id);

}  // namespace vorn
