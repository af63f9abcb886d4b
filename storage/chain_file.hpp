#pragma once

#include <string_view>

#include "core/chain_state.hpp"
#include "storage/load_progress.hpp"
#include "storage/state_store.hpp"

namespace vorn {

// Opens a chain file of either kind: a journal when it starts with the journal magic and
// version, a snapshot otherwise (a missing file therefore fails with "snapshot open").
// Replayed blocks have their signatures verified by `signatures` (one by one without it);
// `observer` hears how far the load has come.
ChainState open_chain_file(std::string_view path, NetworkId network, SignatureChecker& signatures,
                           const LoadObserver& observer = {}, const ChainLimits& limits = {});
ChainState open_chain_file(std::string_view path, NetworkId network,
                           const LoadObserver& observer = {});

// The same, with a progress line on standard error while it loads when that is a terminal;
// nothing is shown otherwise. With a `store`, a journal is opened from the state the store
// holds when that matches it, replaying only the frames committed after the store's
// position; otherwise, or for a snapshot, by the full load, and `why` (when given) says
// why the store was not used (it is left empty when it was). `limits` are the budgets of
// the state either way.
ChainState open_chain_file_showing_progress(std::string_view path, NetworkId network,
                                            SignatureChecker& signatures,
                                            StateStore* store = nullptr, std::string* why = nullptr,
                                            const ChainLimits& limits = {});

// The chain file a reading program (the wallet, the inspector) works on: this build's
// network, from the chain's state store when it matches, with the signatures of what it
// replays verified on every processor and progress shown as above. Never writes the store.
ChainState open_chain_for_reading(std::string_view path);

// The same without the store: every block replayed and verified, as checking a chain does.
ChainState replay_chain_for_reading(std::string_view path);

}  // namespace vorn
