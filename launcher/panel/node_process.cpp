/*
 * Runs one child process through start, orderly stop and forced end. start() creates the process
 * on a thread, which stores the handle in started_ and posts a message; finish_start() joins that
 * thread and takes the handle over into process_. Until then starting() is true and process_ stays
 * empty. A stop is a signal on a named event plus the time it was asked, and that time decides
 * when stop_finished() or the destructor ends the process by force.
 */
#include "launcher/panel/node_process.hpp"

#include "platform/stop_signals.hpp"

namespace vorn::panel {

NodeProcess::~NodeProcess() {
    // Joined first: destroying a joinable std::thread ends the whole program, and the new process
    // is known only after the join.
    if (starting()) finish_start();
    if (!process_) return;
    if (!stopping()) request_stop();
    const ULONGLONG waited = ::GetTickCount64() - stop_asked_at_;
    // Time already waited counts: a stop asked 20 seconds ago leaves 40 of the 60.
    const DWORD left = waited < kOrderlyStopMs ? DWORD(kOrderlyStopMs - waited) : 0;
    if (::WaitForSingleObject(process_.get(), left) != WAIT_OBJECT_0) {
        ::TerminateProcess(process_.get(), 1);
    }
}

bool NodeProcess::start(const std::wstring& program, const std::wstring& arguments,
                        const std::wstring& folder, const std::wstring& log,
                        const std::string& chain, HWND window, UINT started) {
    if (running()) return true;
    process_.reset();
    stop_asked_at_ = 0;
    // Opens the event of this name if it already exists, which is why it is reset below.
    stop_event_ =
        own(::CreateEventW(nullptr, FALSE, FALSE, platform::stop_channel_name(chain).c_str()));
    if (!stop_event_) return false;
    // A request the node before this one never took must not stop this one.
    ::ResetEvent(stop_event_.get());
    // The node's banner and failures go to a log beside its chain.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    OwnedHandle log_file =
        own(::CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &inherit, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    starter_ = std::thread([this, program, folder, window, started,
                            command = L"\"" + program + L"\" " + arguments,
                            log_file = std::move(log_file)]() mutable {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = log_file.get();
        startup.hStdError = log_file.get();
        PROCESS_INFORMATION process{};
        // The command line must be a writable buffer, as CreateProcessW may change it. Handle
        // inheritance is on so that the child can write to the log.
        if (::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                             CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr,
                             folder.c_str(), &startup, &process)) {
            ::CloseHandle(process.hThread);
            started_ = process.hProcess;
        }
        ::PostMessageW(window, started, 0, 0);
    });
    return true;
}

bool NodeProcess::finish_start() {
    if (!starting()) return bool(process_);
    starter_.join();
    process_ = own(started_);
    started_ = nullptr;
    return bool(process_);
}

bool NodeProcess::running() const {
    if (starting()) return true;
    return process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

void NodeProcess::request_stop() {
    // A second request must not move stop_asked_at_, or repeated requests would keep postponing
    // the forced end.
    if (!running() || stopping()) return;
    stop_asked_at_ = ::GetTickCount64();
    ::SetEvent(stop_event_.get());
}

bool NodeProcess::stop_finished() {
    if (starting()) return false;
    if (running()) {
        if (!stopping() || ::GetTickCount64() - stop_asked_at_ < kOrderlyStopMs) return false;
        ::TerminateProcess(process_.get(), 1);
        ::WaitForSingleObject(process_.get(), 5000);
    }
    process_.reset();
    stop_asked_at_ = 0;
    return true;
}

}  // namespace vorn::panel
