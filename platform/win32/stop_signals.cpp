#include "platform/stop_signals.hpp"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "platform/win32/windows_text.hpp"

namespace vorn::platform {

namespace {

std::atomic<bool> g_stop_requested{false};
std::atomic<bool> g_watching{false};

// The longest the system lets a process linger after its console window was closed is a few
// seconds; the loop gets most of them to leave its files whole.
constexpr DWORD kCloseGraceMs = 4000;

BOOL WINAPI on_console_event(DWORD event) {
    // A second request means the orderly stop is not wanted or hangs: end at once.
    if (g_stop_requested.exchange(true)) std::_Exit(1);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // Returning would end the process now; the main thread ends it sooner when it can.
        ::Sleep(kCloseGraceMs);
    }
    return TRUE;
}

// Event names are limited to MAX_PATH, shorter than many paths: the path is hashed. FNV-1a
// is enough, as a squatter on the name could only ask the node to stop, which any process
// of the same user may do anyway.
std::uint64_t path_hash(const std::wstring& path) {
    std::uint64_t hash = 14695981039346656037ull;
    for (wchar_t unit : path) {
        hash = (hash ^ std::uint16_t(unit)) * 1099511628211ull;
    }
    return hash;
}

std::wstring full_path(const std::wstring& path) {
    std::wstring full(32768, L'\0');
    DWORD length = ::GetFullPathNameW(path.c_str(), DWORD(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) return path;
    full.resize(length);
    return full;
}

DWORD WINAPI wait_for_stop_event(void* event) {
    if (::WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) {
        if (g_stop_requested.exchange(true)) std::_Exit(1);
    }
    return 0;
}

}  // namespace

std::wstring stop_channel_name(const std::string& key) {
    std::wstring path = full_path(win32::wide_from_utf8(key).value_or(L""));
    ::CharLowerBuffW(path.data(), DWORD(path.size()));
    wchar_t hex[17];
    ::swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(path_hash(path)));
    return std::wstring(L"Local\\vorn-stop-") + hex;
}

void watch_stop_channel(const std::string& key) {
    // Kept open, and its watcher running, until the process ends.
    HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, stop_channel_name(key).c_str());
    if (event == nullptr) throw std::runtime_error("stop channel");
    HANDLE watcher = ::CreateThread(nullptr, 0, wait_for_stop_event, event, 0, nullptr);
    if (watcher == nullptr) throw std::runtime_error("stop channel");
    ::CloseHandle(watcher);
}

void watch_stop_signals() {
    if (g_watching.exchange(true)) return;
    // The system runs the handler on a thread of its own, so no other thread is interrupted.
    if (!::SetConsoleCtrlHandler(on_console_event, TRUE)) {
        throw std::runtime_error("signal mask");
    }
}

bool stop_requested() {
    return g_stop_requested.load();
}

}  // namespace vorn::platform
