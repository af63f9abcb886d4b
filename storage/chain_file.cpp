/*
 * Chooses how a chain file is loaded by looking at its first bytes, and wraps that choice for
 * programs that want progress shown or a state store used. A journal with a store resumes from the
 * stored state and replays only its tail. When the store yields no state, or the file is not a
 * journal, control falls through to the full load, which examines the file again for itself.
 */
#include "storage/chain_file.hpp"

#include <array>

#include "core/network_profile.hpp"
#include "parallel/worker_pool.hpp"
#include "platform/files.hpp"
#include "program/progress_line.hpp"
#include "storage/journal_format.hpp"
#include "storage/journal_loader.hpp"
#include "storage/snapshot_loader.hpp"

namespace vorn {

namespace {

// The order of the tests matters: `magic` is uninitialised until `read_at` succeeds. A missing
// file, or one shorter than the five magic bytes, counts as no journal.
bool is_journal_file(std::string_view path) {
    platform::File file = platform::open_for_reading(platform::native_path(path));
    std::array<std::uint8_t, kJournalMagic.size()> magic;
    return file.is_open() && file.read_at(0, magic) && magic == kJournalMagic;
}

}  // namespace

ChainState open_chain_file(std::string_view path, NetworkId network, SignatureChecker& signatures,
                           const LoadObserver& observer, const ChainLimits& limits) {
    return is_journal_file(path) ? load_journal(path, network, signatures, observer, limits)
                                 : load_snapshot(path, network, signatures, observer, limits);
}

ChainState open_chain_file(std::string_view path, NetworkId network, const LoadObserver& observer) {
    SequentialSignatureChecker signatures;
    return open_chain_file(path, network, signatures, observer);
}

ChainState open_chain_file_showing_progress(std::string_view path, NetworkId network,
                                            SignatureChecker& signatures, StateStore* store,
                                            std::string* why, const ChainLimits& limits) {
    ProgressLine line = ProgressLine::on_standard_error("Loading chain");
    LoadObserver observer;
    // Without a terminal `observer` stays empty, which also spares the journal loader from summing
    // file sizes. The lambda refers to `line`, so `line` must outlive the load.
    if (line.enabled()) {
        observer = [&line](const LoadProgress& progress) {
            line.update(progress.blocks, progress.done, progress.total);
        };
    }
    std::string reason = "no state store";
    if (store && is_journal_file(path)) {
        if (std::optional<ChainState> state = store->load(path, network, reason, limits)) {
            // A failure here leaves the function as an exception; it does not fall back to the
            // full load, and `why` stays untouched.
            replay_journal_tail(*state, path, signatures, observer);
            if (why) why->clear();
            return std::move(*state);
        }
    } else if (store) {
        reason = "the chain file is a snapshot";
    }
    if (why) *why = reason;
    return open_chain_file(path, network, signatures, observer, limits);
}

ChainState open_chain_for_reading(std::string_view path) {
    WorkerPool signatures(pool_workers());
    std::optional<StateStore> store = StateStore::open_for_reading(path);
    // A null pointer, when no store could be opened, leads to the full load.
    return open_chain_file_showing_progress(path, kProfile.network, signatures,
                                            store ? &*store : nullptr);
}

ChainState replay_chain_for_reading(std::string_view path) {
    WorkerPool signatures(pool_workers());
    return open_chain_file_showing_progress(path, kProfile.network, signatures);
}

}  // namespace vorn
