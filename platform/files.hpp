#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::platform {

// The platform's form of a UTF-8 path (UTF-16 on Windows, the same bytes on POSIX). Text
// that is not strict UTF-8 throws std::filesystem::filesystem_error whose message contains
// "Cannot convert character sequence", on every platform alike.
std::filesystem::path native_path(std::string_view utf8_path);

class File;

enum class CreateStatus {
    created,
    // Only Windows builds an access list for a new file, so only there can this happen.
    access_list_failed,
    // The path exists (a dangling link included), its directory is missing, or access is
    // denied.
    create_failed,
};

struct CreatedFile;

// Write-only, readable and writable by the owner alone (whatever the umask), never
// replacing or following anything already at the path.
CreatedFile create_new_private_file(const std::filesystem::path& path);

// Every open below yields regular files only: a directory, a pipe, a device or a socket at
// the path leaves the handle not open, and no open ever waits for another process (a pipe
// without a writer, for one).

// Not open when the file is missing or unreadable, or is not a regular file.
File open_for_reading(const std::filesystem::path& path);

// An existing regular file, for reading and writing; not open when it cannot be opened.
File open_for_update(const std::filesystem::path& path);

// An existing regular file opened for writing, or a new one created owner-only when nothing
// is at the path; not open otherwise. Whoever appends to it must be its only writer.
File open_or_create_for_writing(const std::filesystem::path& path);

// Opens or creates the file and holds it exclusively against every other opener that asks
// the same, until the handle closes or the process ends. Not open when another holder has
// it, the file cannot be opened, or it is not a regular file.
File open_exclusive_lock(const std::filesystem::path& path);

// Makes the directory entries of the directory holding `path` durable (a file created or
// removed there survives a power cut once this returned true).
bool flush_directory_of(const std::filesystem::path& path);

enum class ReplaceStatus {
    replaced,
    // Nothing moved: the target is as it was and the source is still in place.
    move_failed,
    // The move happened, but making it durable failed: the target already holds the new
    // content, and a crash may still bring back the old one.
    not_durable,
};

// Moves `source` over `target`, replacing any file there in one step, and returns once the
// move is durable.
ReplaceStatus replace_file(const std::filesystem::path& source,
                           const std::filesystem::path& target);

// The names in a directory ("." and ".." left out), or nothing when it cannot be listed.
std::optional<std::vector<std::string>> directory_names(const std::filesystem::path& directory);

// Whether the path itself (not what a link points to) is a regular file.
bool is_regular_file_entry(const std::filesystem::path& path) noexcept;

// Whether anything at all is at the path: a file, a directory, a link (even a dangling one).
// True as well when that cannot be found out, so that callers guarding against replacing
// something err on the side of refusing.
bool entry_exists(const std::filesystem::path& path) noexcept;

// Best effort: false when nothing was removed.
bool remove_file(const std::filesystem::path& path) noexcept;

// An open file or nothing; closed on destruction. Every operation reports failure as false
// or nothing: the callers own the messages.
class File {
public:
    File() = default;
    ~File() { close(); }
    File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, kNoHandle);
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool is_open() const { return handle_ != kNoHandle; }

    // All of `bytes` from `offset` on, or false.
    bool write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Exactly `buffer.size()` bytes from `offset` on, or false (an error or the end of the
    // file first).
    bool read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
    std::optional<std::uint64_t> size() const;
    bool truncate(std::uint64_t size);
    // Returns once everything written has reached the device.
    bool flush_to_device();
    void close() noexcept;

private:
    // A file descriptor on POSIX, a HANDLE on Windows; both use -1 for "none".
    using NativeHandle = std::intptr_t;
    static constexpr NativeHandle kNoHandle = -1;

    explicit File(NativeHandle handle) : handle_(handle) {}

    friend CreatedFile create_new_private_file(const std::filesystem::path& path);
    friend File open_for_reading(const std::filesystem::path& path);
    friend File open_for_update(const std::filesystem::path& path);
    friend File open_exclusive_lock(const std::filesystem::path& path);
    friend File open_or_create_for_writing(const std::filesystem::path& path);

    NativeHandle handle_ = kNoHandle;
};

struct CreatedFile {
    CreateStatus status;
    File file;  // open exactly when status is created
};

}  // namespace vorn::platform
