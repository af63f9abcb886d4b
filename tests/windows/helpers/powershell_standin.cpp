// Takes the place of Windows PowerShell in the Wine prefix that the launcher tests use, so a
// test decides what "the panel" does. Everything comes from the environment that the launcher
// passed on:
//   VORN_STANDIN_LOG        file that receives one "key=value" line per observation
//   VORN_STANDIN_SIGNAL_MS  signal the ready event after this many ms (absent: never)
//   VORN_STANDIN_EXIT_MS    end this many ms after starting (default 0)
//   VORN_STANDIN_CODE       exit code (default 0)
//   VORN_STANDIN_RUN_PANEL  when 1, run app\vorn-panel.exe as START.ps1 does and end with its
//                           exit code instead

#include <windows.h>

#include <string>

namespace {

std::wstring environment(const wchar_t* name) {
    wchar_t value[4096];
    DWORD length = ::GetEnvironmentVariableW(name, value, 4096);
    if (length == 0 || length >= 4096) return {};
    return std::wstring(value, length);
}

long number(const wchar_t* name, long fallback) {
    std::wstring text = environment(name);
    return text.empty() ? fallback : std::wcstol(text.c_str(), nullptr, 10);
}

std::string utf8(const std::wstring& text) {
    int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                       nullptr, nullptr);
    std::string out(std::size_t(needed > 0 ? needed : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), needed, nullptr,
                          nullptr);
    return out;
}

void record(const std::string& line) {
    std::wstring path = environment(L"VORN_STANDIN_LOG");
    if (path.empty()) return;
    HANDLE log = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE) return;
    std::string text = line + "\n";
    DWORD written = 0;
    ::WriteFile(log, text.data(), DWORD(text.size()), &written, nullptr);
    ::CloseHandle(log);
}

// The launcher's process id is the first number of the event name.
DWORD launcher_id(const std::wstring& event_name) {
    std::wstring::size_type dash = event_name.find(L"PanelReady-");
    if (dash == std::wstring::npos) return 0;
    return DWORD(std::wcstoul(event_name.c_str() + dash + 11, nullptr, 10));
}

struct Search {
    DWORD process;
    bool found;
};

BOOL CALLBACK find_splash(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    wchar_t title[64];
    if (owner == search->process && ::IsWindowVisible(window) &&
        ::GetWindowTextW(window, title, 64) > 0 && std::wstring(title) == L"VORN") {
        search->found = true;
        return FALSE;
    }
    return TRUE;
}

bool splash_shown(DWORD launcher) {
    Search search{launcher, false};
    ::EnumWindows(find_splash, LPARAM(&search));
    return search.found;
}

wchar_t current_directory[MAX_PATH];

}  // namespace

int wmain() {
    std::wstring event_name = environment(L"VORN_PANEL_READY_EVENT");
    DWORD launcher = launcher_id(event_name);
    ::GetCurrentDirectoryW(MAX_PATH, current_directory);
    record("event=" + utf8(event_name));
    record("directory=" + utf8(current_directory));
    record("command=" + utf8(::GetCommandLineW()));

    if (number(L"VORN_STANDIN_RUN_PANEL", 0) == 1) {
        std::wstring panel = std::wstring(current_directory) + L"\\app\\vorn-panel.exe";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        std::wstring line = L"\"" + panel + L"\"";
        if (!::CreateProcessW(panel.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &process)) {
            record("panel=not started");
            return 9;
        }
        ::CloseHandle(process.hThread);
        ::WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 1;
        ::GetExitCodeProcess(process.hProcess, &code);
        record("panel_exit=" + std::to_string(code));
        return int(code);
    }

    DWORD started = ::GetTickCount();
    long signal_ms = number(L"VORN_STANDIN_SIGNAL_MS", -1);
    long exit_ms = number(L"VORN_STANDIN_EXIT_MS", 0);
    if (signal_ms >= 0) {
        ::Sleep(DWORD(signal_ms));
        record(std::string("splash_before_signal=") + (splash_shown(launcher) ? "yes" : "no"));
        HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name.c_str());
        record(std::string("signalled=") + (ready != nullptr && ::SetEvent(ready) ? "yes" : "no"));
        if (ready != nullptr) ::CloseHandle(ready);
    }
    long left = exit_ms - long(::GetTickCount() - started);
    if (left > 500) {
        ::Sleep(DWORD(left - 500));
        left = 500;
    }
    record(std::string("splash_before_exit=") + (splash_shown(launcher) ? "yes" : "no"));
    if (left > 0) ::Sleep(DWORD(left));
    return int(number(L"VORN_STANDIN_CODE", 0));
}
