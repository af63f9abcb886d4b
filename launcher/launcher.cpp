// VORN.exe: the program a desktop user starts. It checks that the folder it was extracted
// into is complete, shows a splash window, starts the panel script through the system's
// Windows PowerShell, keeps the splash up until the panel says it is ready, and reports a
// panel that failed. It never talks to the node, the wallet or the inspector itself.

#include <windows.h>

#include <string>
#include <string_view>
#include <variant>

#include "launcher/message_box.hpp"

namespace {

constexpr DWORD kPathCapacity = 32768;
constexpr std::wstring_view kCaption = L"VORN";
constexpr std::wstring_view kScriptFolder = L"app";
constexpr std::wstring_view kScriptName = L"START.ps1";
constexpr std::wstring_view kPowerShellSuffix = L"\\WindowsPowerShell\\v1.0\\powershell.exe";
constexpr wchar_t kReadyVariable[] = L"VORN_PANEL_READY_EVENT";
constexpr wchar_t kSplashText[] = L"Loading VORN...\nPreparing your wallet and panel.";

constexpr int kSplashWidth = 360;
constexpr int kSplashHeight = 150;

// The panel's way of ending without the launcher reporting anything.
constexpr DWORD kPanelQuietExit = 32;

int fail(std::wstring_view text) {
    vorn::launcher::show_error(text, kCaption);
    return 1;
}

// Whether a text and its terminating null fit in one of the launcher's path buffers.
bool fits(const std::wstring& text) {
    return text.size() + 1 <= kPathCapacity;
}

HWND show_splash() {
    int left = (::GetSystemMetrics(SM_CXSCREEN) - kSplashWidth) / 2;
    int top = (::GetSystemMetrics(SM_CYSCREEN) - kSplashHeight) / 2;
    // A caption bar without a system menu: there is no close button, and the window has no
    // procedure of its own.
    HWND window = ::CreateWindowExW(
        0, L"STATIC", kCaption.data(), WS_POPUP | WS_VISIBLE | WS_CAPTION, left, top, kSplashWidth,
        kSplashHeight, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) return nullptr;
    HWND text =
        ::CreateWindowExW(0, L"STATIC", kSplashText, WS_CHILD | WS_VISIBLE | SS_CENTER, 20, 32, 320,
                          55, window, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (text != nullptr) {
        ::SendMessageW(text, WM_SETFONT, WPARAM(::GetStockObject(DEFAULT_GUI_FONT)), TRUE);
    }
    ::UpdateWindow(window);
    return window;
}

// Waits for the first of: the ready event, the end of the panel, or a failure of the wait;
// messages that arrive meanwhile are dispatched so the splash stays responsive.
void wait_until_ready(HANDLE ready, HANDLE panel) {
    HANDLE handles[] = {ready, panel};
    for (;;) {
        DWORD result = ::MsgWaitForMultipleObjects(2, handles, FALSE, INFINITE, QS_ALLINPUT);
        if (result != WAIT_OBJECT_0 + 2) return;
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
}

// Where the panel's script and Windows PowerShell are, and the command line that starts
// the one with the other.
struct Launch {
    std::wstring folder;
    std::wstring powershell;
    std::wstring command_line;
};

// The launch, or the message that says what is missing.
std::variant<Launch, const wchar_t*> locate_launch() {
    std::wstring own_path(kPathCapacity, L'\0');
    DWORD length = ::GetModuleFileNameW(nullptr, own_path.data(), kPathCapacity);
    if (length == 0 || length >= kPathCapacity) {
        return L"Unable to locate VORN. Extract the complete ZIP into a folder first.";
    }
    own_path.resize(length);

    std::wstring::size_type backslash = own_path.rfind(L'\\');
    if (backslash == std::wstring::npos) return L"Unable to locate the VORN folder.";
    Launch launch;
    launch.folder = own_path.substr(0, backslash);

    std::wstring script =
        launch.folder + L"\\" + std::wstring(kScriptFolder) + L"\\" + std::wstring(kScriptName);
    if (!fits(script)) return L"The VORN folder path is too long.";

    DWORD attributes = ::GetFileAttributesW(script.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return L"Extract the complete ZIP before opening VORN.exe. Keep the app folder next to "
               L"VORN.exe.";
    }

    std::wstring& powershell = launch.powershell;
    powershell.assign(kPathCapacity, L'\0');
    UINT system_length = ::GetSystemDirectoryW(powershell.data(), kPathCapacity);
    if (system_length == 0 || system_length >= kPathCapacity ||
        system_length + kPowerShellSuffix.size() > kPathCapacity - 1) {
        return L"Unable to find Windows PowerShell.";
    }
    powershell.resize(system_length);
    powershell += kPowerShellSuffix;

    launch.command_line = L"\"" + powershell +
                          L"\" -NoProfile -STA -ExecutionPolicy Bypass -File \"" + script + L"\"";
    if (!fits(launch.command_line)) {
        return L"The VORN folder path is too long. Move the folder to a shorter path.";
    }
    return launch;
}

int run() {
    std::variant<Launch, const wchar_t*> located = locate_launch();
    if (const wchar_t* const* message = std::get_if<const wchar_t*>(&located)) {
        return fail(*message);
    }
    Launch& launch = std::get<Launch>(located);
    const std::wstring& powershell = launch.powershell;
    std::wstring& command_line = launch.command_line;
    const std::wstring& folder = launch.folder;

    // The process id tells two launchers apart; the tick count tells apart two runs that got
    // the same id.
    std::wstring event_name = L"Local\\VORN-PanelReady-" +
                              std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(::GetTickCount64());
    HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
    if (ready == nullptr) return fail(L"Unable to initialize VORN startup.");

    HWND splash = show_splash();

    // The child gets its copy of the environment at its start.
    ::SetEnvironmentVariableW(kReadyVariable, event_name.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION panel{};
    if (!::CreateProcessW(powershell.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW, nullptr, folder.c_str(), &startup, &panel)) {
        ::SetEnvironmentVariableW(kReadyVariable, nullptr);
        if (splash != nullptr) ::DestroyWindow(splash);
        ::CloseHandle(ready);
        return fail(
            L"VORN could not open Windows PowerShell. Check that the complete ZIP was extracted "
            L"and Windows allows the program to run.");
    }
    ::SetEnvironmentVariableW(kReadyVariable, nullptr);
    ::CloseHandle(panel.hThread);

    wait_until_ready(ready, panel.hProcess);
    if (splash != nullptr) ::DestroyWindow(splash);
    ::CloseHandle(ready);

    ::WaitForSingleObject(panel.hProcess, INFINITE);
    DWORD code = 1;
    if (!::GetExitCodeProcess(panel.hProcess, &code)) code = 1;
    ::CloseHandle(panel.hProcess);

    if (code == kPanelQuietExit) return 1;
    if (code == 0) return 0;
    return fail(
        L"The VORN panel closed with an error. Keep the complete app folder next to VORN.exe "
        L"and try again.");
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return run();
}
