// Stands in for vorn-peer.exe where a test needs a status query that does not answer until
// the test lets it, as a real one does from a node too busy to answer in time:
//   - `serve CHAIN ...` stands in for the node: it waits, doing nothing, until it is asked
//     to stop through the node's stop channel for CHAIN, or ended;
//   - any other command appends "start" to the file named by VORN_SLOW_LOG, and "overlap"
//     when another query is still alive, so a test sees how many ran and whether two ran at
//     once; it waits until the file named by VORN_SLOW_RELEASE exists (at most a minute, so
//     a run nobody ends does not outlive the test for long), then prints the reply of
//     `local-status` or `status` and ends with exit code 0.

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/stop_signals.hpp"

namespace {

constexpr DWORD kLongestWaitMs = 60000;
constexpr DWORD kPollMs = 50;

std::wstring environment(const wchar_t* name) {
    wchar_t value[1024];
    DWORD length = ::GetEnvironmentVariableW(name, value, 1024);
    return length == 0 || length >= 1024 ? std::wstring() : std::wstring(value, length);
}

void append_line(const std::wstring& path, const char* line) {
    HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    std::string text = std::string(line) + "\n";
    DWORD written = 0;
    ::WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
    ::CloseHandle(file);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"serve" && argc > 2) {
        char chain[4096];
        int length =
            ::WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, chain, sizeof chain, nullptr, nullptr);
        if (length == 0) return 2;
        vorn::platform::watch_stop_channel(chain);
        while (!vorn::platform::stop_requested()) ::Sleep(kPollMs);
        return 0;
    }
    std::wstring log = environment(L"VORN_SLOW_LOG");
    std::wstring release = environment(L"VORN_SLOW_RELEASE");
    if (log.empty() || release.empty()) return 2;
    // Held until this process ends, however it ends: the next run sees it only while this
    // one is alive.
    HANDLE alive = ::CreateMutexW(nullptr, FALSE, L"VORNSlowPeerAlive");
    bool overlapping = alive != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS;
    append_line(log, "start");
    if (overlapping) append_line(log, "overlap");
    for (DWORD waited = 0; waited < kLongestWaitMs; waited += kPollMs) {
        if (::GetFileAttributesW(release.c_str()) != INVALID_FILE_ATTRIBUTES) break;
        ::Sleep(kPollMs);
    }
    std::fputs(command == L"local-status"
                   ? "height=7 tip=00aa mempool=0 mining_mode=low auto_mining=off "
                     "last_pipeline_hps=1500\n"
                   : "peer_known=2 peer_verified=1\n",
               stdout);
    return 0;
}
