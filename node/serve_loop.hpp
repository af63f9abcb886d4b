#pragma once

#include <optional>
#include <vector>

#include "net/admission.hpp"
#include "net/control.hpp"
#include "net/known_peers.hpp"
#include "node/node.hpp"
#include "node/serve_options.hpp"
#include "platform/socket.hpp"

namespace vorn {

// What the loop serves with, prepared by the start-up.
struct ServeContext {
    ServeOptions options;
    net::AdmissionPolicy admission;
    net::ControlContext control;
    platform::Socket peer_listener;
    platform::Socket control_listener;
    // The peers this node knows of: without discovery, the configured ones and, in mesh
    // mode, those that announced themselves.
    net::KnownPeers known_peers;
    net::MeshSettings mesh;
};

// The node's single loop: waits at most 100 ms for the listeners, admits connections
// (control first), reads each request on a task of its own thread, handles it on this
// thread and writes the reply on another task. Every failure of a request is answered
// with an E reply; FatalStorage and other failures of the loop itself end it by
// propagating, and so does ShutdownRequested once the user asked the node to stop. Each
// pass also polls the mining-mode file (at most once a second) and runs the mining tick.
// Never returns otherwise.
[[noreturn]] void serve_forever(Node& node, ServeContext& context);

}  // namespace vorn
