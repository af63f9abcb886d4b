#include "storage/journal_files.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/files.hpp"

namespace vorn {

namespace {

// The sequence number a directory entry `name` has as a continuation of `base`, if it is one.
std::optional<std::uint32_t> continuation_sequence(std::string_view name, std::string_view base) {
    if (name.size() <= base.size() + 1 || !name.starts_with(base) || name[base.size()] != '.') {
        return std::nullopt;
    }
    const std::string_view digits = name.substr(base.size() + 1);
    // Nine digits at most, and no leading zero: only names the writer makes.
    if (digits.size() > 9 || digits.front() == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint32_t sequence = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), sequence);
    if (sequence < 2) return std::nullopt;
    return sequence;
}

}  // namespace

MissingJournalFile::MissingJournalFile(const std::string& path)
    : Invalid("journal continuation missing: " + path) {}

void fail_in_journal_file(std::string_view message, const std::string& path) {
    throw Invalid(std::string(message) + ": " + path);
}

std::string journal_file_path(std::string_view chain_path, std::uint32_t sequence) {
    std::string path(chain_path);
    if (sequence > 1) path += "." + std::to_string(sequence);
    return path;
}

bool journal_file_exists(std::string_view chain_path, std::uint32_t sequence) {
    return platform::entry_exists(platform::native_path(journal_file_path(chain_path, sequence)));
}

std::uint32_t journal_file_count(std::string_view chain_path) {
    const std::filesystem::path native = platform::native_path(chain_path);
    // Names are compared as UTF-8, the form directory_names gives.
    const std::u8string base_text = native.filename().u8string();
    const std::string base(base_text.begin(), base_text.end());
    const std::filesystem::path directory = native.parent_path();
    std::optional<std::vector<std::string>> names =
        platform::directory_names(directory.empty() ? std::filesystem::path(".") : directory);
    if (!names) {
        // A directory that can be searched but not listed: the files are found one by one.
        std::uint32_t files = 1;
        while (journal_file_exists(chain_path, files + 1)) ++files;
        return files;
    }

    std::vector<std::uint32_t> present;
    for (const std::string& name : *names) {
        if (std::optional<std::uint32_t> sequence = continuation_sequence(name, base)) {
            present.push_back(*sequence);
        }
    }
    std::sort(present.begin(), present.end());
    for (std::size_t i = 0; i < present.size(); ++i) {
        const std::uint32_t expected = std::uint32_t(i) + 2;
        if (present[i] != expected) {
            throw MissingJournalFile(journal_file_path(chain_path, expected));
        }
    }
    return std::uint32_t(present.size()) + 1;
}

}  // namespace vorn
