#include "storage/snapshot_loader.hpp"

#include <algorithm>
#include <string>

#include "core/byte_reader.hpp"
#include "core/digest.hpp"
#include "core/encoding_limits.hpp"
#include "core/errors.hpp"
#include "storage/private_file.hpp"
#include "storage/snapshot_format.hpp"

namespace vorn {

ChainState load_snapshot(std::string_view path, NetworkId network, SignatureChecker& signatures,
                         const LoadObserver& observer) {
    Bytes bytes = read_whole_file(path, kMaxSnapshotBytes,
                                  {"snapshot open", "snapshot file limit", "snapshot read"});

    require(bytes.size() >= kSnapshotChecksumBytes, "snapshot truncated");
    ByteSpan body = ByteSpan(bytes).first(bytes.size() - kSnapshotChecksumBytes);
    ByteSpan checksum = ByteSpan(bytes).last(kSnapshotChecksumBytes);
    Hash512 digest = sha3_512(body);
    require(std::equal(digest.begin(), digest.end(), checksum.begin()), "snapshot checksum");

    ByteReader reader(body);
    auto magic = reader.fixed<kSnapshotMagic.size()>();
    require(magic == kSnapshotMagic, "snapshot format");
    require(reader.u32() == network, "snapshot network");
    Hash512 tip = reader.fixed<64>();
    std::uint32_t count = reader.u32();
    require(count <= kMaxSnapshotBlocks, "snapshot count");

    ChainState state(network, ChainLimits{});
    for (std::uint32_t i = 0; i < count; ++i) {
        accept_block(state, decode_block(reader.blob_view()), signatures);
        if (observer) observer(LoadProgress{i + 1u, i + 1u, count});
    }
    reader.expect_end();
    activate_tip(state, tip);
    state.source_path = std::string(path);
    return state;
}

ChainState load_snapshot(std::string_view path, NetworkId network, const LoadObserver& observer) {
    SequentialSignatureChecker signatures;
    return load_snapshot(path, network, signatures, observer);
}

}  // namespace vorn
