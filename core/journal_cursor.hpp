#pragma once

#include <cstdint>
#include <string>

#include "core/bytes.hpp"

namespace vorn {

// What a chain state knows of the journal file it was loaded from or last written to;
// the journal writer appends only when the file still matches this record.
struct JournalCursor {
    std::string path;
    // Running digest after the last committed frame.
    Hash512 digest{};
    // Tip recorded in the last committed frame, or the genesis id when there is none.
    Hash512 tip{};
    // How many ids of the state's accepted list the file holds.
    std::uint64_t block_count = 0;
    // Just after the last committed frame.
    std::uint64_t offset = 0;
    // Larger than offset when a cut-short frame lies at the end.
    std::uint64_t file_size = 0;

    bool operator==(const JournalCursor&) const = default;
};

}  // namespace vorn
