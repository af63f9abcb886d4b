// The panel's refreshes run console programs that can take seconds (a long chain, a busy
// machine); they run here, on a thread of their own, so the window thread never waits for one
// and only ever sets label texts.
//
// Contract, for a window whose thread owns the worker:
// - start() runs a job on a new thread, or returns false and does nothing while the previous
//   job still runs: a refresh slower than the timer is never doubled.
// - On its thread the job runs programs with run() and reports label texts with show(). Each
//   text is queued and the window is told by posting it `message`; on that message the window
//   thread calls take() for the texts in the order shown. The job's end is posted the same
//   way: take() then joins the thread and idle() becomes true again.
// - stop() (also on destruction) ends the console program the job waits for at once, makes
//   every later run() fail without starting anything, and joins the thread; nothing is posted
//   after it, so no message outlives the window. Call it before the window goes.

#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/panel/owned_handle.hpp"

namespace vorn::panel {

class RefreshWorker {
public:
    struct Text {
        int field;
        std::wstring text;
    };
    using Job = std::function<void(RefreshWorker&)>;

    RefreshWorker(HWND window, UINT message);
    ~RefreshWorker();
    RefreshWorker(const RefreshWorker&) = delete;
    RefreshWorker& operator=(const RefreshWorker&) = delete;

    // On the window thread.
    bool start(Job job);
    bool idle() const { return !thread_.joinable(); }
    std::vector<Text> take();
    void stop();

    // On the job's thread: a console program's standard output when it ends with exit code
    // 0 within the client time-out; a program still running then is ended.
    std::optional<std::string> run(const std::wstring& program, const std::wstring& arguments);
    void show(int field, std::wstring text);

private:
    void post();

    HWND window_;
    UINT message_;
    OwnedHandle stopping_;  // set by stop(): run() ends its program and starts no other
    std::mutex mutex_;      // guards texts_ and finished_
    std::vector<Text> texts_;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace vorn::panel
