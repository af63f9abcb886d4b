// Linked only into the launcher that the tests run, in place of message_box.cpp: each box
// becomes one record in the file that VORN_TEST_MESSAGE_LOG names (caption, a tab, the text
// in UTF-8 and a line feed), and no window appears.

#include <windows.h>

#include <string>

#include "launcher/message_box.hpp"

namespace vorn::launcher {

namespace {

std::string utf8(std::wstring_view text) {
    int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                       nullptr, nullptr);
    std::string out(std::size_t(needed > 0 ? needed : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), needed, nullptr,
                          nullptr);
    return out;
}

}  // namespace

void show_error(std::wstring_view text, std::wstring_view caption) {
    wchar_t log_path[MAX_PATH];
    DWORD length = ::GetEnvironmentVariableW(L"VORN_TEST_MESSAGE_LOG", log_path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    HANDLE log = ::CreateFileW(log_path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE) return;
    std::string record = utf8(caption) + "\t" + utf8(text) + "\n";
    DWORD written = 0;
    ::WriteFile(log, record.data(), DWORD(record.size()), &written, nullptr);
    ::CloseHandle(log);
}

}  // namespace vorn::launcher
