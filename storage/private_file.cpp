#include "storage/private_file.hpp"

#include <openssl/rand.h>

#include <array>
#include <limits>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "core/hex.hpp"
#include "platform/files.hpp"

namespace vorn {

namespace {

// Windows writes a file in one call whose count is 32 bits wide; larger contents are refused
// on every platform so that the same file can be written everywhere.
constexpr std::uint64_t kLargestPrivateFile = std::numeric_limits<std::uint32_t>::max();

}  // namespace

void write_new_private_file(std::string_view path, ByteSpan bytes) {
    std::filesystem::path native = platform::native_path(path);
    platform::CreatedFile created = platform::create_new_private_file(native);
    require(created.status != platform::CreateStatus::access_list_failed, "wallet ACL creation");
    require(created.status == platform::CreateStatus::created,
            "cannot create file; existing files are never overwritten");

    bool complete = bytes.size() <= kLargestPrivateFile && created.file.write_at(0, bytes) &&
                    created.file.flush_to_device();
    created.file.close();
    if (!complete) {
        platform::remove_file(native);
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
    std::array<std::uint8_t, 16> random{};
    require(RAND_bytes(random.data(), int(random.size())) == 1,
            "snapshot temporary-name randomness");
    std::string temporary = std::string(path) + ".tmp." + to_hex(random);

    // A failed write has already removed its own file, and a failed creation must not
    // remove what someone else put at that name.
    write_new_private_file(temporary, bytes);
    std::filesystem::path native_temporary = platform::native_path(temporary);
    if (!platform::replace_file(native_temporary, platform::native_path(path))) {
        platform::remove_file(native_temporary);
        throw Invalid("atomic snapshot replacement");
    }
}

}  // namespace vorn
