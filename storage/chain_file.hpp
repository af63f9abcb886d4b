#pragma once

#include <string_view>

#include "core/chain_state.hpp"
#include "storage/load_progress.hpp"

namespace vorn {

// Opens a chain file of either kind: a journal when it starts with the journal magic and
// version, a snapshot otherwise (a missing file therefore fails with "snapshot open").
// Replayed blocks have their signatures verified by `signatures` (one by one without it);
// `observer` hears how far the load has come.
ChainState open_chain_file(std::string_view path, NetworkId network, SignatureChecker& signatures,
                           const LoadObserver& observer = {});
ChainState open_chain_file(std::string_view path, NetworkId network,
                           const LoadObserver& observer = {});

// The same, with a progress line on standard error while it loads when that is a terminal;
// nothing is shown otherwise.
ChainState open_chain_file_showing_progress(std::string_view path, NetworkId network,
                                            SignatureChecker& signatures);

// The chain file a reading program (the wallet, the inspector) works on: this build's
// network, its signatures verified on every processor, progress shown as above.
ChainState open_chain_for_reading(std::string_view path);

}  // namespace vorn
