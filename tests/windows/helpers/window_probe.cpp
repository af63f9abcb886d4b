// A small Windows-side helper for the tests:
//   window_probe texts TITLE       prints the texts of the child windows of the top-level
//                                  window TITLE, one per line, a list box's items one a line
//                                  (exit 3 when there is none)
//   window_probe close TITLE       asks that window to close
//   window_probe shown TITLE       the same for the child windows shown now (a page's)
//   window_probe fill TITLE LABEL TEXT
//                                  types TEXT into the field that follows the shown label
//                                  LABEL, as a person finds a field by its label
//   window_probe click TITLE TEXT  presses the shown button labelled TEXT in that window
//   window_probe press TITLE TEXT  the same without waiting for the press to be handled, for
//                                  a button that opens a modal dialog
//   window_probe save-as DIALOG PATH
//                                  types PATH as the file name of the open file dialog
//                                  titled DIALOG and accepts it
//   window_probe ping TITLE MS     sends that window a message that does nothing and ends
//                                  with 0 when its thread answered within MS milliseconds,
//                                  5 when it did not
//   window_probe pings TITLE MS COUNT GAP
//                                  COUNT such round trips GAP milliseconds apart, each
//                                  measured and printed in milliseconds; 0 when every one
//                                  answered within MS, 5 when one did not
//   window_probe size TITLE        prints the width and height of that window's client area
//   window_probe key TITLE KEY     presses KEY (return, escape or tab) in the control that
//                                  has the keyboard focus in that window
//   window_probe focused TITLE     prints the text of the control that has the focus
//   window_probe lone-surrogate PROGRAM [ARG...]
//                                  runs PROGRAM with ARGs and one more argument holding an
//                                  unpaired UTF-16 surrogate; ends with PROGRAM's exit code

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A message to another process's control, answered within 5 s, or 0.
DWORD_PTR ask(HWND window, UINT message, WPARAM w, LPARAM l) {
    DWORD_PTR answer = 0;
    return ::SendMessageTimeoutW(window, message, w, l, SMTO_NORMAL, 5000, &answer) ? answer : 0;
}

// A list box's window text is not what it shows: its items are, one a line, as a multi-line
// edit control's lines.
std::wstring list_items(HWND list) {
    std::wstring items;
    const DWORD_PTR count = ask(list, LB_GETCOUNT, 0, 0);
    for (DWORD_PTR index = 0; index < count && count != DWORD_PTR(LB_ERR); ++index) {
        const DWORD_PTR length = ask(list, LB_GETTEXTLEN, index, 0);
        if (length == DWORD_PTR(LB_ERR)) break;
        std::vector<wchar_t> item(length + 1, L'\0');
        ask(list, LB_GETTEXT, index, LPARAM(item.data()));
        if (index > 0) items += L"\n";
        items += item.data();
    }
    return items;
}

BOOL CALLBACK print_child(HWND window, LPARAM only_shown) {
    if (only_shown && !::IsWindowVisible(window)) return TRUE;
    // Another process's edit control keeps its text to itself unless asked with a message.
    // Room for a long list: a thousand payment lines and more.
    std::vector<wchar_t> text(1 << 20);
    wchar_t kind[32] = {};
    ::GetClassNameW(window, kind, 32);
    DWORD_PTR length = 0;
    if (::lstrcmpiW(kind, L"ListBox") == 0) {
        const std::wstring items = list_items(window);
        length = std::min(items.size(), text.size());
        std::copy_n(items.begin(), length, text.begin());
    } else {
        length = ask(window, WM_GETTEXT, text.size(), LPARAM(text.data()));
    }
    int needed =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(length), nullptr, 0, nullptr, nullptr);
    std::string utf8(std::size_t(needed > 0 ? needed : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(length), utf8.data(), needed, nullptr,
                          nullptr);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fputc('\n', stdout);
    return TRUE;
}

struct ButtonSearch {
    const wchar_t* text;
    HWND found;
};

BOOL CALLBACK find_button(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<ButtonSearch*>(parameter);
    wchar_t text[256];
    ::GetWindowTextW(window, text, 256);
    if (::IsWindowVisible(window) && std::wstring(text) == search->text) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The shown child window with the text `text` of the top-level window `title`: 0, or 3 when
// there is no such window and 4 when it has no such child.
int shown_child(const wchar_t* title, const wchar_t* text, HWND& found) {
    HWND window = ::FindWindowW(nullptr, title);
    if (window == nullptr) return 3;
    ButtonSearch search{text, nullptr};
    ::EnumChildWindows(window, find_button, LPARAM(&search));
    found = search.found;
    return found == nullptr ? 4 : 0;
}

BOOL CALLBACK find_edit(HWND window, LPARAM parameter) {
    wchar_t kind[32];
    ::GetClassNameW(window, kind, 32);
    if (::lstrcmpiW(kind, L"Edit") != 0 || !::IsWindowVisible(window)) return TRUE;
    *reinterpret_cast<HWND*>(parameter) = window;
    return FALSE;
}

// The control that has the keyboard focus in `window`'s thread, or the window itself.
HWND focus_of(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info) ||
        info.hwndFocus == nullptr) {
        return window;
    }
    return info.hwndFocus;
}

int ping_series(HWND window, UINT limit, int count, DWORD gap) {
    LARGE_INTEGER frequency, before, after;
    ::QueryPerformanceFrequency(&frequency);
    int code = 0;
    for (int i = 0; i < count; ++i) {
        DWORD_PTR result = 0;
        ::QueryPerformanceCounter(&before);
        // The wait is twice the bound, so a slow answer is measured rather than cut off.
        const bool answered =
            ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 2 * limit, &result) != 0;
        ::QueryPerformanceCounter(&after);
        const double ms =
            double(after.QuadPart - before.QuadPart) * 1000.0 / double(frequency.QuadPart);
        std::printf("%.1f\n", answered ? ms : -1.0);
        std::fflush(stdout);
        if (!answered || ms > limit) code = 5;
        ::Sleep(gap);
    }
    std::fflush(stdout);
    return code;
}

std::wstring quoted(const wchar_t* text) {
    return std::wstring(L"\"") + text + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 3 && std::wstring(argv[1]) == L"texts") {
        HWND window = ::FindWindowW(nullptr, argv[2]);
        if (window == nullptr) return 3;
        ::EnumChildWindows(window, print_child, 0);
        return 0;
    }
    if (argc >= 3 && std::wstring(argv[1]) == L"shown") {
        HWND window = ::FindWindowW(nullptr, argv[2]);
        if (window == nullptr) return 3;
        ::EnumChildWindows(window, print_child, 1);
        return 0;
    }
    if (argc >= 5 && std::wstring(argv[1]) == L"fill") {
        HWND label = nullptr;
        if (int code = shown_child(argv[2], argv[3], label)) return code;
        HWND field = ::GetWindow(label, GW_HWNDNEXT);
        if (field == nullptr) return 4;
        ::SendMessageW(field, WM_SETTEXT, 0, LPARAM(argv[4]));
        return 0;
    }
    if (argc >= 4 && std::wstring(argv[1]) == L"press") {
        HWND button = nullptr;
        if (int code = shown_child(argv[2], argv[3], button)) return code;
        ::PostMessageW(button, BM_CLICK, 0, 0);
        return 0;
    }
    if (argc >= 4 && std::wstring(argv[1]) == L"save-as") {
        HWND dialog = ::FindWindowW(nullptr, argv[2]);
        if (dialog == nullptr) return 3;
        // The file name box is the dialog's one edit field (its other boxes are lists).
        HWND name = nullptr;
        ::EnumChildWindows(dialog, find_edit, LPARAM(&name));
        if (name == nullptr) return 4;
        ::SendMessageW(name, WM_SETTEXT, 0, LPARAM(argv[3]));
        ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                       LPARAM(::GetDlgItem(dialog, IDOK)));
        return 0;
    }
    if (argc >= 3 && std::wstring(argv[1]) == L"close") {
        HWND window = ::FindWindowW(nullptr, argv[2]);
        if (window == nullptr) return 3;
        ::PostMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    }
    if (argc >= 4 && std::wstring(argv[1]) == L"click") {
        HWND button = nullptr;
        if (int code = shown_child(argv[2], argv[3], button)) return code;
        ::SendMessageW(button, BM_CLICK, 0, 0);
        return 0;
    }
    if (argc >= 4 && std::wstring(argv[1]) == L"ping") {
        HWND window = ::FindWindowW(nullptr, argv[2]);
        if (window == nullptr) return 3;
        DWORD_PTR result = 0;
        UINT wait = UINT(std::wcstoul(argv[3], nullptr, 10));
        return ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, wait, &result) ? 0 : 5;
    }
    if (argc >= 6 && std::wstring(argv[1]) == L"pings") {
        HWND window = ::FindWindowW(nullptr, argv[2]);
        if (window == nullptr) return 3;
        return ping_series(window, UINT(std::wcstoul(argv[3], nullptr, 10)),
                           int(std::wcstoul(argv[4], nullptr, 10)),
                           DWORD(std::wcstoul(argv[5], nullptr, 10)));
    }
    if (argc >= 3 && std::wstring(argv[1]) == L"size") {
        HWND window = ::FindWindowW(nullptr, argv[2]);
        RECT client{};
        if (window == nullptr || !::GetClientRect(window, &client)) return 3;
        std::printf("%ld %ld\n", client.right, client.bottom);
        return 0;
    }
    if (argc >= 4 && std::wstring(argv[1]) == L"key") {
        HWND window = ::FindWindowW(nullptr, argv[2]);
        if (window == nullptr) return 3;
        const std::wstring key = argv[3];
        const WPARAM code = key == L"return" ? VK_RETURN : key == L"escape" ? VK_ESCAPE : VK_TAB;
        HWND target = focus_of(window);
        ::PostMessageW(target, WM_KEYDOWN, code, 1);
        ::PostMessageW(target, WM_KEYUP, code, LPARAM(0xC0000001));
        return 0;
    }
    if (argc >= 3 && std::wstring(argv[1]) == L"focused") {
        HWND window = ::FindWindowW(nullptr, argv[2]);
        if (window == nullptr) return 3;
        print_child(focus_of(window), 0);
        return 0;
    }
    if (argc >= 3 && std::wstring(argv[1]) == L"lone-surrogate") {
        std::wstring line = quoted(argv[2]);
        for (int i = 3; i < argc; ++i) line += L" " + quoted(argv[i]);
        line += L" \"x";
        line += wchar_t(0xD800);
        line += L"y\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(argv[2], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &startup, &process)) {
            return 125;
        }
        ::CloseHandle(process.hThread);
        ::WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 126;
        ::GetExitCodeProcess(process.hProcess, &code);
        ::CloseHandle(process.hProcess);
        return int(code);
    }
    std::fputs(
        "usage: window_probe texts TITLE | shown TITLE | fill TITLE LABEL TEXT | close TITLE | "
        "click TITLE TEXT | press TITLE TEXT | save-as DIALOG PATH | ping TITLE MS | "
        "pings TITLE MS COUNT GAP | size TITLE | key TITLE KEY | focused TITLE | "
        "lone-surrogate PROGRAM [ARG...]\n",
        stderr);
    return 2;
}
