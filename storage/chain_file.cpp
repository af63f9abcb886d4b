#include "storage/chain_file.hpp"

#include <array>

#include "core/network_profile.hpp"
#include "parallel/signature_pool.hpp"
#include "platform/files.hpp"
#include "platform/progress_line.hpp"
#include "storage/journal_format.hpp"
#include "storage/journal_loader.hpp"
#include "storage/snapshot_loader.hpp"

namespace vorn {

ChainState open_chain_file(std::string_view path, NetworkId network, SignatureChecker& signatures,
                           const LoadObserver& observer) {
    bool is_journal = false;
    {
        platform::File file = platform::open_for_reading(platform::native_path(path));
        std::array<std::uint8_t, kJournalMagic.size()> magic;
        is_journal = file.is_open() && file.read_at(0, magic) && magic == kJournalMagic;
    }
    return is_journal ? load_journal(path, network, signatures, observer)
                      : load_snapshot(path, network, signatures, observer);
}

ChainState open_chain_file(std::string_view path, NetworkId network, const LoadObserver& observer) {
    SequentialSignatureChecker signatures;
    return open_chain_file(path, network, signatures, observer);
}

ChainState open_chain_file_showing_progress(std::string_view path, NetworkId network,
                                            SignatureChecker& signatures) {
    ProgressLine line = ProgressLine::on_standard_error("Loading chain");
    if (!line.enabled()) return open_chain_file(path, network, signatures);
    return open_chain_file(path, network, signatures, [&line](const LoadProgress& progress) {
        line.update(progress.blocks, progress.done, progress.total);
    });
}

ChainState open_chain_for_reading(std::string_view path) {
    SignaturePool signatures(signature_workers());
    return open_chain_file_showing_progress(path, kProfile.network, signatures);
}

}  // namespace vorn
