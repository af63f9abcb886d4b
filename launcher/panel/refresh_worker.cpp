#include "launcher/panel/refresh_worker.hpp"

#include <utility>

namespace vorn::panel {

namespace {

constexpr DWORD kClientTimeoutMs = 8000;
// A program ended by TerminateProcess is gone within moments; this only bounds a wait that
// should never be long.
constexpr DWORD kEndedWaitMs = 5000;
// The replies are a line or two. A pipe this large takes them whole, so a program never waits
// for us to read while we wait for it to end.
constexpr DWORD kPipeBytes = 65536;

std::wstring quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

// What the pipe holds once its program has ended. Only what is there is read: another program
// started meanwhile may have inherited the write end too, so the pipe need not end.
std::string drain(HANDLE pipe) {
    std::string output;
    char buffer[4096];
    DWORD available = 0;
    DWORD read = 0;
    while (output.size() < kPipeBytes &&
           ::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
           ::ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        output.append(buffer, read);
    }
    return output;
}

}  // namespace

RefreshWorker::RefreshWorker(HWND window, UINT message)
    : window_(window),
      message_(message),
      stopping_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

RefreshWorker::~RefreshWorker() {
    stop();
}

bool RefreshWorker::start(Job job) {
    if (!idle() || ::WaitForSingleObject(stopping_.get(), 0) == WAIT_OBJECT_0) return false;
    finished_ = false;
    thread_ = std::thread([this, job = std::move(job)] {
        job(*this);
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        post();
    });
    return true;
}

std::vector<RefreshWorker::Text> RefreshWorker::take() {
    std::vector<Text> texts;
    bool finished = false;
    {
        std::lock_guard lock(mutex_);
        texts.swap(texts_);
        finished = finished_;
    }
    // The job has returned and posted its last message: the join is immediate.
    if (finished && thread_.joinable()) thread_.join();
    return texts;
}

void RefreshWorker::stop() {
    ::SetEvent(stopping_.get());
    if (thread_.joinable()) thread_.join();
}

void RefreshWorker::show(int field, std::wstring text) {
    {
        std::lock_guard lock(mutex_);
        texts_.push_back({field, std::move(text)});
    }
    post();
}

void RefreshWorker::post() {
    // Once stopping, the window may be on its way out; what the job found is dropped.
    if (::WaitForSingleObject(stopping_.get(), 0) != WAIT_OBJECT_0) {
        ::PostMessageW(window_, message_, 0, 0);
    }
}

std::optional<std::string> RefreshWorker::run(const std::wstring& program,
                                              const std::wstring& arguments) {
    if (::WaitForSingleObject(stopping_.get(), 0) == WAIT_OBJECT_0) return std::nullopt;
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, nullptr, kPipeBytes)) return std::nullopt;
    OwnedHandle output = own(read_end);
    OwnedHandle program_output = own(write_end);
    ::SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = write_end;
    startup.hStdError = nullptr;
    std::wstring command = quoted(program) + L" " + arguments;
    PROCESS_INFORMATION started{};
    BOOL ok = ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started);
    program_output.reset();
    if (!ok) return std::nullopt;
    OwnedHandle process = own(started.hProcess);
    own(started.hThread);  // only the process is waited for
    const HANDLE ends[] = {process.get(), stopping_.get()};
    if (::WaitForMultipleObjects(2, ends, FALSE, kClientTimeoutMs) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), kEndedWaitMs);
        return std::nullopt;
    }
    DWORD code = 1;
    if (!::GetExitCodeProcess(process.get(), &code) || code != 0) return std::nullopt;
    return drain(output.get());
}

}  // namespace vorn::panel
