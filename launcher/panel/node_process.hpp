// The panel's own node: one vorn-peer.exe serving the panel's data folder, started without
// a console and stopped in order before the panel goes.

#pragma once

#include <windows.h>

#include <string>

#include "launcher/panel/owned_handle.hpp"

namespace vorn::panel {

class NodeProcess {
public:
    // A node still running is asked to stop and given the same time as stop() gives it.
    ~NodeProcess();

    // Starts `program` with `arguments` in `folder`, its output appended to `log`, to serve
    // `chain`; false when it cannot be started. Does nothing while the node runs.
    bool start(const std::wstring& program, const std::wstring& arguments,
               const std::wstring& folder, const std::wstring& log, const std::string& chain);
    bool running() const;
    // Whether a node was started and has ended without being asked to.
    bool ended() const { return process_ && !stopping() && !running(); }

    // Asks the node to stop through its stop channel, so it leaves its files whole and logs
    // its `stopped` line; returns at once. Poll stop_finished() until it says true.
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
    // Made before the node starts and kept, so a request while the node starts is not lost.
    OwnedHandle stop_event_;
    ULONGLONG stop_asked_at_ = 0;
};

}  // namespace vorn::panel
