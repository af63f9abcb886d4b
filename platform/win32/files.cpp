#include "platform/files.hpp"
#include "platform/file_identity.hpp"

#include <windows.h>
// After windows.h, which it builds on.
#include <sddl.h>

#include <algorithm>
#include <system_error>

#include "platform/win32/windows_text.hpp"
#include "text/utf8.hpp"

namespace vorn::platform {

namespace {

// Full access for the file's owner and the local system account, nothing inherited from the
// folder, nobody else.
constexpr wchar_t kPrivateDescriptor[] = L"D:P(A;;GA;;;OW)(A;;GA;;;SY)";

// Readers let everybody else go on reading, appending and replacing the file: a node appends
// to its journal and rewrites it while a wallet reads it.
constexpr DWORD kShareWithReaders = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// One call moves at most this much, well inside the 32-bit counts of ReadFile and WriteFile.
constexpr std::size_t kMaxTransfer = std::size_t(1) << 30;

HANDLE handle_of(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::intptr_t value_of(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

// A disk file and not a folder (those need a flag to open at all), a pipe, a console or a
// device; anything else is closed and gives the invalid handle.
HANDLE keep_regular_file(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) return handle;
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileType(handle) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

HANDLE open_regular_file(const std::filesystem::path& path, DWORD access, DWORD share,
                         DWORD disposition) {
    return keep_regular_file(::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
}

OVERLAPPED at_offset(std::uint64_t offset) {
    OVERLAPPED position{};
    position.Offset = DWORD(offset & 0xFFFFFFFFu);
    position.OffsetHigh = DWORD(offset >> 32);
    return position;
}

DWORD attributes_of(const std::filesystem::path& path) {
    return ::GetFileAttributesW(path.c_str());
}

}  // namespace

std::filesystem::path native_path(std::string_view utf8_path) {
    std::optional<std::wstring> wide;
    if (text::is_valid_utf8(utf8_path)) wide = win32::wide_from_utf8(utf8_path);
    if (!wide) {
        // The text libstdc++ gives when it cannot widen a path; the path itself is left out
        // because it cannot be printed.
        throw std::filesystem::filesystem_error(
            "Cannot convert character sequence",
            std::make_error_code(std::errc::illegal_byte_sequence));
    }
    return std::filesystem::path(std::move(*wide));
}

namespace {

// Creates or opens `path` with `disposition`; a file it creates gets the owner-only descriptor
// (an existing file keeps its own). The status says which step failed.
CreateStatus create_private(const std::filesystem::path& path, DWORD access, DWORD share,
                            DWORD disposition, HANDLE& handle) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kPrivateDescriptor, SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
        return CreateStatus::access_list_failed;
    }
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof security;
    security.lpSecurityDescriptor = descriptor;
    security.bInheritHandle = FALSE;
    handle = keep_regular_file(::CreateFileW(path.c_str(), access, share, &security, disposition,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    ::LocalFree(descriptor);
    return handle == INVALID_HANDLE_VALUE ? CreateStatus::create_failed : CreateStatus::created;
}

}  // namespace

CreatedFile create_new_private_file(const std::filesystem::path& path) {
    // Write access alone, and nobody else may open the file while it is being written.
    HANDLE handle = INVALID_HANDLE_VALUE;
    CreateStatus status = create_private(path, GENERIC_WRITE, 0, CREATE_NEW, handle);
    if (status != CreateStatus::created) return {status, File()};
    return {status, File(value_of(handle))};
}

File open_or_create_for_writing(const std::filesystem::path& path) {
    // Readers may follow along; no second writer may open it.
    HANDLE handle = INVALID_HANDLE_VALUE;
    create_private(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, handle);
    return handle == INVALID_HANDLE_VALUE ? File() : File(value_of(handle));
}

File open_for_reading(const std::filesystem::path& path) {
    HANDLE handle = open_regular_file(path, GENERIC_READ, kShareWithReaders, OPEN_EXISTING);
    return handle == INVALID_HANDLE_VALUE ? File() : File(value_of(handle));
}

File open_for_update(const std::filesystem::path& path) {
    // Others may go on reading while this handle writes, but nobody else may write.
    HANDLE handle =
        open_regular_file(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    return handle == INVALID_HANDLE_VALUE ? File() : File(value_of(handle));
}

File open_exclusive_lock(const std::filesystem::path& path) {
    // No sharing at all: while this handle is open every other open of the file fails, and
    // the system closes it when the holder dies. A link at the lock's name is opened as
    // itself and refused, never followed: following it would create its target.
    HANDLE handle = keep_regular_file(
        ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (handle == INVALID_HANDLE_VALUE) return File();
    File file(value_of(handle));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return File();
    }
    return file;
}

bool flush_directory_of(const std::filesystem::path& path) {
    std::filesystem::path directory = path.parent_path();
    if (directory.empty()) directory = L".";
    // NTFS logs a folder's entries with the metadata of the files in it, which the file's own
    // flush and the write-through move commit; a folder handle cannot be flushed without
    // administrator rights. What is left to check is that the folder is there.
    HANDLE handle = ::CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES, kShareWithReaders,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    bool folder = ::GetFileInformationByHandle(handle, &information) &&
                  (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    ::CloseHandle(handle);
    return folder;
}

ReplaceStatus replace_file(const std::filesystem::path& source,
                           const std::filesystem::path& target) {
    // Write-through: the call returns once the move itself is on the disk.
    if (!::MoveFileExW(source.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return ReplaceStatus::move_failed;
    }
    return ReplaceStatus::replaced;
}

std::optional<std::vector<std::string>> directory_names(const std::filesystem::path& directory) {
    std::filesystem::path pattern = directory / L"*";
    WIN32_FIND_DATAW entry{};
    HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<std::string> names;
    bool complete;
    do {
        std::wstring_view name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        // A name that is not valid UTF-16 cannot be one of ours; it is left out.
        if (std::optional<std::string> utf8 = win32::utf8_from_wide(name)) {
            names.push_back(std::move(*utf8));
        }
    } while (::FindNextFileW(search, &entry));
    complete = ::GetLastError() == ERROR_NO_MORE_FILES;
    ::FindClose(search);
    if (!complete) return std::nullopt;
    return names;
}

bool is_regular_file_entry(const std::filesystem::path& path) noexcept {
    DWORD attributes = attributes_of(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool entry_exists(const std::filesystem::path& path) noexcept {
    if (attributes_of(path) != INVALID_FILE_ATTRIBUTES) return true;
    DWORD error = ::GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

bool names_open_file(const std::filesystem::path& path, std::intptr_t handle) noexcept {
    BY_HANDLE_FILE_INFORMATION open_file{};
    BY_HANDLE_FILE_INFORMATION named{};
    if (!::GetFileInformationByHandle(handle_of(handle), &open_file)) return false;
    // No access asked: only the file's identity is read, whoever else has it open.
    HANDLE by_name =
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (by_name == INVALID_HANDLE_VALUE) return false;
    const bool examined = ::GetFileInformationByHandle(by_name, &named) != 0;
    ::CloseHandle(by_name);
    return examined && open_file.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
           open_file.nFileIndexHigh == named.nFileIndexHigh &&
           open_file.nFileIndexLow == named.nFileIndexLow;
}

bool remove_file(const std::filesystem::path& path) noexcept {
    return ::DeleteFileW(path.c_str()) != 0;
}

bool File::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        OVERLAPPED position = at_offset(offset);
        DWORD chunk = DWORD(std::min(bytes.size(), kMaxTransfer));
        DWORD written = 0;
        if (!::WriteFile(handle_of(handle_), bytes.data(), chunk, &written, &position) ||
            written == 0) {
            return false;
        }
        bytes = bytes.subspan(written);
        offset += written;
    }
    return true;
}

bool File::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    while (!buffer.empty()) {
        OVERLAPPED position = at_offset(offset);
        DWORD chunk = DWORD(std::min(buffer.size(), kMaxTransfer));
        DWORD read = 0;
        if (!::ReadFile(handle_of(handle_), buffer.data(), chunk, &read, &position) || read == 0) {
            return false;
        }
        buffer = buffer.subspan(read);
        offset += read;
    }
    return true;
}

std::optional<std::uint64_t> File::size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_of(handle_), &size) || size.QuadPart < 0) return std::nullopt;
    return std::uint64_t(size.QuadPart);
}

bool File::truncate(std::uint64_t size) {
    LARGE_INTEGER position{};
    position.QuadPart = LONGLONG(size);
    return ::SetFilePointerEx(handle_of(handle_), position, nullptr, FILE_BEGIN) &&
           ::SetEndOfFile(handle_of(handle_));
}

bool File::flush_to_device() {
    return ::FlushFileBuffers(handle_of(handle_)) != 0;
}

void File::close() noexcept {
    if (handle_ == kNoHandle) return;
    ::CloseHandle(handle_of(handle_));
    handle_ = kNoHandle;
}

}  // namespace vorn::platform
