// The panel's own node: one vorn-peer.exe serving the panel's data folder, started without
// a console and stopped in order before the panel goes.

#pragma once

#include <windows.h>

#include <string>
#include <thread>

#include "launcher/panel/owned_handle.hpp"

namespace vorn::panel {

class NodeProcess {
public:
    // A node still running is asked to stop and given the same time as stop() gives it.
    ~NodeProcess();

    // Starts `program` with `arguments` in `folder`, its output appended to `log`, to serve
    // `chain`. Creating a process can take a few hundred milliseconds (under Wine, or while a
    // virus scanner reads the program), so it happens on a thread of its own and the window
    // goes on answering: `window` receives `started` once the answer is known, and its thread
    // then calls finish_start(). False when the start cannot even begin. Does nothing while
    // the node runs or is being started.
    bool start(const std::wstring& program, const std::wstring& arguments,
               const std::wstring& folder, const std::wstring& log, const std::string& chain,
               HWND window, UINT started);
    // Takes the start's answer: false when the program could not be started.
    bool finish_start();
    bool starting() const { return starter_.joinable(); }
    // Whether the node is being started or runs.
    bool running() const;
    // Whether a node was started and has ended without being asked to.
    bool ended() const { return process_ && !stopping() && !running(); }

    // Asks the node to stop through its stop channel, so it leaves its files whole and logs
    // its `stopped` line; returns at once. Poll stop_finished() until it says true. A node
    // still being started finds the request when it begins to serve.
    void request_stop();
    bool stopping() const { return stop_asked_at_ != 0; }
    // True once the node has gone; a node still running kOrderlyStopMs after the request is
    // ended then.
    bool stop_finished();

    // Catching up or writing a large mempool may take a while before the loop sees the
    // request; a node is ended only when it is plainly stuck.
    static constexpr ULONGLONG kOrderlyStopMs = 60000;

private:
    OwnedHandle process_;
    // Written by the starter thread, read once it is joined.
    HANDLE started_ = nullptr;
    std::thread starter_;
    // Made before the node starts and kept, so a request while the node starts is not lost.
    OwnedHandle stop_event_;
    ULONGLONG stop_asked_at_ = 0;
};

}  // namespace vorn::panel
