// The panel's own node: one vorn-peer.exe serving the panel's data folder, started without
// a console and stopped in order before the panel goes.

#pragma once

#include <windows.h>

#include <string>

#include "launcher/panel/owned_handle.hpp"

namespace vorn::panel {

class NodeProcess {
public:
    ~NodeProcess() { stop(); }

    // Starts `program` with `arguments` in `folder`, its output appended to `log`; false
    // when it cannot be started. Does nothing while the node runs.
    bool start(const std::wstring& program, const std::wstring& arguments,
               const std::wstring& folder, const std::wstring& log);
    bool running() const;
    // Whether a node was started and has ended by itself since.
    bool ended() const { return process_ && !running(); }
    // Asks the node to stop as Ctrl-C would, so it leaves its files whole; a node that does
    // not stop in time is ended.
    void stop();

private:
    OwnedHandle process_;
    DWORD id_ = 0;
};

}  // namespace vorn::panel
