#include "platform/console.hpp"

#include <windows.h>

#include <string>

#include "text/console_lines.hpp"
#include "platform/win32/windows_text.hpp"

namespace vorn::platform {

namespace {

// Shared with the control handler, which runs on a thread of its own; the guard that set
// them is the only one alive.
HANDLE g_input = INVALID_HANDLE_VALUE;
DWORD g_saved_mode = 0;

// Puts the echo back when Ctrl-C or a closed window ends the process at the prompt, then lets
// the system go on as it would have.
BOOL WINAPI restore_on_console_event(DWORD) {
    ::SetConsoleMode(g_input, g_saved_mode);
    return FALSE;
}

// Console text read but not yet handed out, already UTF-8 with line ends as single line
// feeds. It may be a password, so every copy is wiped once it has been used.
std::string g_pending;
std::size_t g_next = 0;
// A line's pieces as the console hands them out, joined whatever their boundaries.
text::ConsoleLineJoiner g_joiner;

template <typename Text>
void wipe(Text& text) {
    ::SecureZeroMemory(text.data(), text.size() * sizeof(text[0]));
}

bool fill_from_console(HANDLE input) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "console text is UTF-16");
    std::u16string text;
    // A piece that ends in a carriage return or half a surrogate pair hands out nothing
    // yet: the rest of the line is already waiting in the console.
    while (text.empty()) {
        wchar_t buffer[512];
        DWORD read = 0;
        if (!::ReadConsoleW(input, buffer, DWORD(std::size(buffer)), &read, nullptr) || read == 0) {
            g_joiner.clear();
            return false;
        }
        text = g_joiner.take(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), read));
        ::SecureZeroMemory(buffer, sizeof buffer);
    }
    std::wstring wide(text.begin(), text.end());
    wipe(text);
    std::optional<std::string> utf8 = win32::utf8_from_wide(wide);
    wipe(wide);
    if (!utf8) return false;
    wipe(g_pending);
    g_pending = *utf8;
    g_next = 0;
    wipe(*utf8);
    return true;
}

}  // namespace

ConsoleEchoOff::ConsoleEchoOff() {
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == INVALID_HANDLE_VALUE || input == nullptr || !::GetConsoleMode(input, &mode)) {
        status_ = EchoOffStatus::not_a_console;
        return;
    }
    g_input = input;
    g_saved_mode = mode;
    // The handler goes in before echo goes off, so no moment exists at which Ctrl-C could end
    // the process with echo off and nobody to restore it.
    ::SetConsoleCtrlHandler(restore_on_console_event, TRUE);
    if (!::SetConsoleMode(input, mode & ~DWORD(ENABLE_ECHO_INPUT))) {
        ::SetConsoleCtrlHandler(restore_on_console_event, FALSE);
        status_ = EchoOffStatus::cannot_disable;
        return;
    }
    status_ = EchoOffStatus::echo_off;
}

ConsoleEchoOff::~ConsoleEchoOff() {
    if (status_ != EchoOffStatus::echo_off) return;
    ::SetConsoleMode(g_input, g_saved_mode);
    ::SetConsoleCtrlHandler(restore_on_console_event, FALSE);
}

std::optional<std::uint8_t> read_input_byte() {
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == INVALID_HANDLE_VALUE || input == nullptr) return std::nullopt;
    DWORD mode = 0;
    if (g_next == g_pending.size() && ::GetConsoleMode(input, &mode)) {
        // A console hands out UTF-16 text; bytes of the code page would lose characters.
        if (!fill_from_console(input)) return std::nullopt;
    }
    if (g_next < g_pending.size()) {
        std::uint8_t byte = std::uint8_t(g_pending[g_next++]);
        if (g_next == g_pending.size()) wipe(g_pending);
        return byte;
    }
    std::uint8_t byte = 0;
    DWORD read = 0;
    if (!::ReadFile(input, &byte, 1, &read, nullptr) || read != 1) return std::nullopt;
    return byte;
}

}  // namespace vorn::platform
