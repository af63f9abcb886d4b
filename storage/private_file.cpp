#include "storage/private_file.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "core/hex.hpp"

namespace vorn {

namespace {

// Windows writes a file in one call whose count is 32 bits wide; larger contents are refused
// on every platform so that the same file can be written everywhere.
constexpr std::uint64_t kLargestPrivateFile = std::numeric_limits<std::uint32_t>::max();

constexpr std::string_view kTemporaryInfix = ".tmp.";
constexpr std::size_t kTemporaryDigits = 32;

bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

NewPrivateFile::NewPrivateFile(std::string_view path) : path_(platform::native_path(path)) {
    platform::CreatedFile created = platform::create_new_private_file(path_);
    require(created.status != platform::CreateStatus::access_list_failed, "wallet ACL creation");
    require(created.status == platform::CreateStatus::created, kExistingFileRefusal);
    file_ = std::move(created.file);
}

NewPrivateFile::~NewPrivateFile() {
    if (!finished_) discard();
}

void NewPrivateFile::append(ByteSpan bytes) {
    bool written = file_.is_open() && bytes.size() <= kLargestPrivateFile - size_ &&
                   file_.write_at(size_, bytes);
    if (!written) fail();
    size_ += bytes.size();
}

void NewPrivateFile::finish() {
    if (!file_.is_open() || !file_.flush_to_device()) fail();
    file_.close();
    finished_ = true;
}

void NewPrivateFile::discard() noexcept {
    if (!file_.is_open()) return;
    file_.close();
    platform::remove_file(path_);
}

void NewPrivateFile::fail() {
    discard();
    throw Invalid("private file write failure");
}

void write_new_private_file(std::string_view path, ByteSpan bytes) {
    NewPrivateFile file(path);
    file.append(bytes);
    file.finish();
    // Until its directory entry is on the device, a power cut can lose a file whose
    // creation was reported as done.
    if (!platform::flush_directory_of(file.path())) {
        platform::remove_file(file.path());
        throw Invalid("private file write failure");
    }
}

Bytes read_whole_file(std::string_view path, std::uint64_t limit) {
    return read_whole_file(path, limit, {"file open", "file size limit", "file read"});
}

Bytes read_whole_file(std::string_view path, std::uint64_t limit,
                      const FileReadFailures& failures) {
    platform::File file = platform::open_for_reading(platform::native_path(path));
    require(file.is_open(), failures.open);
    std::optional<std::uint64_t> size = file.size();
    require(size && *size <= limit, failures.size);
    Bytes bytes(static_cast<std::size_t>(*size));
    require(file.read_at(0, bytes), failures.read);
    return bytes;
}

void replace_file_atomically(std::string_view path, ByteSpan bytes) {
    replace_file_atomically_with(path, [bytes](NewPrivateFile& file) { file.append(bytes); });
}

void replace_file_atomically_with(std::string_view path,
                                  const std::function<void(NewPrivateFile&)>& write_content) {
    std::array<std::uint8_t, 16> random{};
    require(RAND_bytes(random.data(), int(random.size())) == 1,
            "snapshot temporary-name randomness");
    std::string temporary = std::string(path) + std::string(kTemporaryInfix) + to_hex(random);

    // A failed creation must not remove what someone else put at that name; a failure
    // after it removes the new file (the file's own destructor).
    NewPrivateFile file(temporary);
    write_content(file);
    file.finish();
    switch (platform::replace_file(file.path(), platform::native_path(path))) {
        case platform::ReplaceStatus::replaced:
            return;
        case platform::ReplaceStatus::move_failed:
            platform::remove_file(file.path());
            break;
        case platform::ReplaceStatus::not_durable:
            // The new content is already in place under the target's name; there is no
            // temporary file left to remove.
            break;
    }
    throw Invalid("atomic snapshot replacement");
}

bool is_temporary_name_of(std::string_view name, std::string_view base) {
    if (name.size() != base.size() + kTemporaryInfix.size() + kTemporaryDigits ||
        !name.starts_with(base) ||
        name.substr(base.size(), kTemporaryInfix.size()) != kTemporaryInfix) {
        return false;
    }
    std::string_view digits = name.substr(base.size() + kTemporaryInfix.size());
    return std::all_of(digits.begin(), digits.end(), is_lower_hex);
}

void remove_leftover_temporaries(std::string_view path) {
    std::filesystem::path native = platform::native_path(path);
    // Names are compared as UTF-8, the form directory_names gives; string() would go through
    // the ANSI code page on Windows.
    const std::u8string base_text = native.filename().u8string();
    const std::string base(base_text.begin(), base_text.end());
    if (base.empty()) return;
    std::filesystem::path directory = native.parent_path();
    std::optional<std::vector<std::string>> names =
        platform::directory_names(directory.empty() ? std::filesystem::path(".") : directory);
    if (!names) return;
    for (const std::string& name : *names) {
        if (!is_temporary_name_of(name, base)) continue;
        std::filesystem::path candidate = directory / platform::native_path(name);
        if (platform::is_regular_file_entry(candidate)) platform::remove_file(candidate);
    }
}

}  // namespace vorn
