#include "platform/files.hpp"
#include "platform/file_identity.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "text/utf8.hpp"

namespace vorn::platform {

namespace {

constexpr mode_t kPrivateMode = 0600;

// Every call that a signal may interrupt before it did anything is simply repeated.
template <typename Call>
auto retry_interrupted(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

int open_path(const std::filesystem::path& path, int flags, mode_t mode = 0) {
    return retry_interrupted([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
}

// Opens without ever waiting (a FIFO without a writer would block an ordinary open) and
// keeps the descriptor only for a regular file; -1 otherwise.
int open_regular_file(const std::filesystem::path& path, int flags, mode_t mode = 0) {
    int descriptor = open_path(path, flags | O_NONBLOCK | O_NOCTTY, mode);
    if (descriptor == -1) return -1;
    struct stat status;
    int status_flags = ::fcntl(descriptor, F_GETFL);
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status_flags == -1 ||
        ::fcntl(descriptor, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

}  // namespace

bool flush_directory_of(const std::filesystem::path& path) {
    std::filesystem::path directory = path.parent_path();
    if (directory.empty()) directory = ".";
    int descriptor = open_path(directory, O_RDONLY | O_DIRECTORY);
    if (descriptor == -1) return false;
    bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    return synced;
}

std::filesystem::path native_path(std::string_view utf8_path) {
    if (!text::is_valid_utf8(utf8_path)) {
        // The text libstdc++ gives when Windows cannot widen a path, so both platforms fail
        // alike; the path itself is left out because it cannot be printed.
        throw std::filesystem::filesystem_error(
            "Cannot convert character sequence",
            std::make_error_code(std::errc::illegal_byte_sequence));
    }
    return std::filesystem::path(utf8_path);
}

CreatedFile create_new_private_file(const std::filesystem::path& path) {
    int descriptor = open_path(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, kPrivateMode);
    if (descriptor == -1) return {CreateStatus::create_failed, File()};
    // The umask may have taken bits away; owner read and write are what a private file has.
    if (::fchmod(descriptor, kPrivateMode) != 0) {
        ::close(descriptor);
        ::unlink(path.c_str());
        return {CreateStatus::create_failed, File()};
    }
    return {CreateStatus::created, File(descriptor)};
}

File open_for_reading(const std::filesystem::path& path) {
    int descriptor = open_regular_file(path, O_RDONLY);
    return descriptor == -1 ? File() : File(descriptor);
}

File open_for_update(const std::filesystem::path& path) {
    int descriptor = open_regular_file(path, O_RDWR);
    return descriptor == -1 ? File() : File(descriptor);
}

File open_or_create_for_writing(const std::filesystem::path& path) {
    int descriptor = open_regular_file(path, O_WRONLY | O_CREAT | O_NOFOLLOW, kPrivateMode);
    return descriptor == -1 ? File() : File(descriptor);
}

File open_exclusive_lock(const std::filesystem::path& path) {
    // A link at the lock's name is refused, never followed: following it would create its
    // target wherever it points.
    int descriptor = open_regular_file(path, O_RDWR | O_CREAT | O_NOFOLLOW, kPrivateMode);
    if (descriptor == -1) return File();
    File file(descriptor);
    // flock belongs to the open file description: a second open of the same file, in this
    // process or another, conflicts, and the kernel drops the lock when the holder dies.
    if (retry_interrupted([&] { return ::flock(descriptor, LOCK_EX | LOCK_NB); }) != 0) {
        return File();
    }
    return file;
}

ReplaceStatus replace_file(const std::filesystem::path& source,
                           const std::filesystem::path& target) {
    if (::rename(source.c_str(), target.c_str()) != 0) return ReplaceStatus::move_failed;
    // The rename lives in the directory; until that is synced a crash may undo it.
    return flush_directory_of(target) ? ReplaceStatus::replaced : ReplaceStatus::not_durable;
}

std::optional<std::vector<std::string>> directory_names(const std::filesystem::path& directory) {
    DIR* stream = ::opendir(directory.c_str());
    if (stream == nullptr) return std::nullopt;
    std::vector<std::string> names;
    bool complete = true;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            complete = errno == 0;
            break;
        }
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(stream);
    if (!complete) return std::nullopt;
    return names;
}

bool is_regular_file_entry(const std::filesystem::path& path) noexcept {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool entry_exists(const std::filesystem::path& path) noexcept {
    struct stat status;
    if (::lstat(path.c_str(), &status) == 0) return true;
    return errno != ENOENT && errno != ENOTDIR;
}

bool names_open_file(const std::filesystem::path& path, std::intptr_t handle) noexcept {
    struct stat open_file;
    struct stat named;
    if (::fstat(int(handle), &open_file) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

bool remove_file(const std::filesystem::path& path) noexcept {
    return ::unlink(path.c_str()) == 0;
}

bool File::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    int descriptor = int(handle_);
    while (!bytes.empty()) {
        ssize_t written = retry_interrupted(
            [&] { return ::pwrite(descriptor, bytes.data(), bytes.size(), off_t(offset)); });
        if (written <= 0) return false;
        bytes = bytes.subspan(std::size_t(written));
        offset += std::uint64_t(written);
    }
    return true;
}

bool File::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    int descriptor = int(handle_);
    while (!buffer.empty()) {
        ssize_t read = retry_interrupted(
            [&] { return ::pread(descriptor, buffer.data(), buffer.size(), off_t(offset)); });
        if (read <= 0) return false;
        buffer = buffer.subspan(std::size_t(read));
        offset += std::uint64_t(read);
    }
    return true;
}

std::optional<std::uint64_t> File::size() const {
    struct stat status;
    if (::fstat(int(handle_), &status) != 0 || status.st_size < 0) return std::nullopt;
    return std::uint64_t(status.st_size);
}

bool File::truncate(std::uint64_t size) {
    return retry_interrupted([&] { return ::ftruncate(int(handle_), off_t(size)); }) == 0;
}

bool File::flush_to_device() {
    return ::fsync(int(handle_)) == 0;
}

void File::close() noexcept {
    if (handle_ == kNoHandle) return;
    // Not retried on EINTR: on Linux the descriptor is gone either way.
    ::close(int(handle_));
    handle_ = kNoHandle;
}

}  // namespace vorn::platform
