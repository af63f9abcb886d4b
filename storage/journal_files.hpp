#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors.hpp"

namespace vorn {

// The files of one chain (see journal_format.hpp): CHAIN, then its continuations CHAIN.2,
// CHAIN.3 and so on beside it, with no gap between them.

// The path of file `sequence` of the chain at `chain_path`: the path itself for 1, the path
// with "." and the sequence number after it otherwise.
std::string journal_file_path(std::string_view chain_path, std::uint32_t sequence);

// A file of the chain that should be there is not. Told apart by type from other damage:
// replaying without it would read the chain cut back, which is never done silently.
class MissingJournalFile : public Invalid {
public:
    explicit MissingJournalFile(const std::string& path);
};

// An error about one file of a chain, the message followed by ": " and the file's path.
[[noreturn]] void fail_in_journal_file(std::string_view message, const std::string& path);

// How many files the chain at `chain_path` has, by the continuation names its directory
// holds (1 when it has none, whether or not CHAIN itself exists). A continuation missing
// below the highest one present throws MissingJournalFile naming it.
std::uint32_t journal_file_count(std::string_view chain_path);

// Whether file `sequence` of the chain at `chain_path` is present.
bool journal_file_exists(std::string_view chain_path, std::uint32_t sequence);

}  // namespace vorn
