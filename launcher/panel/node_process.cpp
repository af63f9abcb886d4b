#include "launcher/panel/node_process.hpp"

namespace vorn::panel {

namespace {

constexpr DWORD kOrderlyStopMs = 5000;

}  // namespace

bool NodeProcess::start(const std::wstring& program, const std::wstring& arguments,
                        const std::wstring& folder, const std::wstring& log) {
    if (running()) return true;
    process_.reset();
    std::wstring command = L"\"" + program + L"\" " + arguments;
    // The node's banner and failures go to a log beside its chain.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    OwnedHandle log_file =
        own(::CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &inherit, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = log_file.get();
    startup.hStdError = log_file.get();
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, folder.c_str(),
                          &startup, &started)) {
        return false;
    }
    own(started.hThread);
    process_ = own(started.hProcess);
    id_ = started.dwProcessId;
    return true;
}

bool NodeProcess::running() const {
    return process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

void NodeProcess::stop() {
    if (!process_) return;
    if (running()) {
        if (::AttachConsole(id_)) {
            ::SetConsoleCtrlHandler(nullptr, TRUE);
            ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id_);
            ::FreeConsole();
        }
        if (::WaitForSingleObject(process_.get(), kOrderlyStopMs) != WAIT_OBJECT_0) {
            ::TerminateProcess(process_.get(), 1);
            ::WaitForSingleObject(process_.get(), kOrderlyStopMs);
        }
    }
    process_.reset();
}

}  // namespace vorn::panel
