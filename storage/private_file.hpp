#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/bytes.hpp"
#include "platform/files.hpp"

namespace vorn {

// Whole-file discipline for state and secrets. Paths are UTF-8 text, relative to the working
// directory when relative; a path that is not strict UTF-8 throws the platform's file-system
// error ("Cannot convert character sequence"). No operation creates directories. Only
// regular files are read; nothing at a path that is not one (a directory, a pipe, a device)
// is ever opened. Every other failure is a vorn::Invalid with the message named below.

// What every creation of a private file says of anything already at its path; callers that
// would rather refuse before any work say the same.
inline constexpr const char* kExistingFileRefusal =
    "cannot create file; existing files are never overwritten";

// Creates `path` owner-only, writes `bytes` and flushes them and the new directory entry to
// the device, so that a reported success survives a power cut. Never touches anything
// already at the path: "cannot create file; existing files are never overwritten". A failed
// write or flush deletes the new file: "private file write failure".
void write_new_private_file(std::string_view path, ByteSpan bytes);

// The bytes of the file at `path`, of at most `limit` bytes: "file open", "file size limit",
// "file read".
Bytes read_whole_file(std::string_view path, std::uint64_t limit);

// The same read for files whose failures carry their own names (a snapshot, a signed
// transaction file).
struct FileReadFailures {
    const char* open;
    const char* size;
    const char* read;
};
Bytes read_whole_file(std::string_view path, std::uint64_t limit, const FileReadFailures& failures);

// A private file being written from its first byte to its last: created owner-only like
// write_new_private_file ("wallet ACL creation", "cannot create file; existing files are
// never overwritten"). A failed append or flush deletes it ("private file write failure");
// so does destruction before finish() succeeded. finish() does not flush the directory:
// callers that keep the file under this name do that themselves.
class NewPrivateFile {
public:
    explicit NewPrivateFile(std::string_view path);
    ~NewPrivateFile();
    NewPrivateFile(const NewPrivateFile&) = delete;
    NewPrivateFile& operator=(const NewPrivateFile&) = delete;

    void append(ByteSpan bytes);
    // Flushes the content to the device and closes the file.
    void finish();
    const std::filesystem::path& path() const { return path_; }

private:
    void discard() noexcept;
    [[noreturn]] void fail();

    std::filesystem::path path_;
    platform::File file_;
    std::uint64_t size_ = 0;
    bool finished_ = false;
};

// Puts `bytes` at `path` in one step through a fresh private file beside it (path, ".tmp.",
// 32 random hex digits), so the file ends up owner-only whatever the old one was. Failures:
// those of write_new_private_file and "snapshot temporary-name randomness", which leave the
// old file as it was and no temporary file; "atomic snapshot replacement", which leaves no
// temporary file but may come after the move itself: the old file is then either as it was
// or already replaced by the new content (only making the move durable failed), so a caller
// may assume neither.
void replace_file_atomically(std::string_view path, ByteSpan bytes);

// The same, with the new content streamed into the temporary file by `write_content`; a
// failure it throws removes the temporary file and is passed on unchanged.
void replace_file_atomically_with(std::string_view path,
                                  const std::function<void(NewPrivateFile&)>& write_content);

// Whether `name` is a temporary name that replace_file_atomically makes for a file named
// `base`: base, ".tmp.", then 32 lower-case hex digits.
bool is_temporary_name_of(std::string_view name, std::string_view base);

// Removes the regular files beside `path` whose names are temporary names of its file name,
// left behind by replacements that a crash interrupted. Best effort: what cannot be listed
// or removed stays. Only for the holder of the file's database lock, since another process
// could be replacing it right now.
void remove_leftover_temporaries(std::string_view path);

}  // namespace vorn
