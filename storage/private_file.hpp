#pragma once

#include <cstdint>
#include <string_view>

#include "core/bytes.hpp"

namespace vorn {

// Whole-file discipline for state and secrets. Paths are UTF-8 text, relative to the working
// directory when relative; a path that is not strict UTF-8 throws the platform's file-system
// error ("Cannot convert character sequence"). No operation creates directories. Every
// other failure is a vorn::Invalid with the message named below.

// Creates `path` owner-only, writes `bytes` and flushes them to the device. Never touches
// anything already at the path: "cannot create file; existing files are never overwritten".
// A failed write or flush deletes the new file: "private file write failure".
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

// Puts `bytes` at `path` in one step through a fresh private file beside it (path, ".tmp.",
// 32 random hex digits), so the file ends up owner-only whatever the old one was. On
// failure the old file is left as it was and the temporary file removed: the failure of
// write_new_private_file, "snapshot temporary-name randomness" or
// "atomic snapshot replacement".
void replace_file_atomically(std::string_view path, ByteSpan bytes);

}  // namespace vorn
