#pragma once

namespace vorn::platform {

// Takes the pages of the read-only, file-backed mapping that holds `inside` out of this
// process's resident set. Their contents stay in the file (and in the system's file cache);
// the next read of one maps it back. A mapping that is read all over keeps every page it
// ever touched resident, so it counts against the process for as long as it lives unless
// given back this way. Best effort: an address in no file mapping, or a system that
// refuses, leaves everything where it is.
void release_mapped_pages(const void* inside) noexcept;

}  // namespace vorn::platform
