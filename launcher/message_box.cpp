/*
 * Shows an error in a modal box, blocking the caller until it is dismissed.
 */
#include "launcher/message_box.hpp"

#include <windows.h>

#include <string>

namespace vorn::launcher {

void show_error(std::wstring_view text, std::wstring_view caption) {
    // A string_view need not end in a null, which MessageBoxW relies on, hence the copies.
    std::wstring owned_text(text);
    std::wstring owned_caption(caption);
    ::MessageBoxW(nullptr, owned_text.c_str(), owned_caption.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace vorn::launcher
