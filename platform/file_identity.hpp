#pragma once

#include <cstdint>
#include <filesystem>

namespace vorn::platform {

// Whether `path` still names the file open as `handle` (a file descriptor, or a HANDLE on
// Windows): false once the entry was removed, replaced or cannot be examined, so that a
// program about to open it again by name does not take up another file.
bool names_open_file(const std::filesystem::path& path, std::intptr_t handle) noexcept;

}  // namespace vorn::platform
