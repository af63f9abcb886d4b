#pragma once

#include <string_view>

#include "core/chain_state.hpp"

namespace vorn {

// Opens a chain file of either kind: a journal when it starts with the journal magic and
// version, a snapshot otherwise (a missing file therefore fails with "snapshot open").
// Replayed blocks have their signatures verified by `signatures`; without it, one by one.
ChainState open_chain_file(std::string_view path, NetworkId network, SignatureChecker& signatures);
ChainState open_chain_file(std::string_view path, NetworkId network);

}  // namespace vorn
