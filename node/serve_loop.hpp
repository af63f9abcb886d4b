#pragma once

#include <optional>
#include <vector>

#include "net/admission.hpp"
#include "net/control.hpp"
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
};

// The node's single loop: waits at most 100 ms for the listeners or for a task to finish,
// admits connections (control first), reads each request on a task of its own thread,
// handles it on this thread as soon as it has been read and writes the reply on another
// task. A connection stops counting against its listener's capacity once its reply has been
// written. Each pass then re-admits a pool whose signatures a task has finished checking
// (or starts that task for a pool that waits), processes the peer exchanges that have
// finished, runs the mining tick (polling the mining-mode file at most once a second) and,
// at most every 500 ms, starts the peer exchanges that are due, each on a task of its own.
// Every failure of a request is answered with an E reply and every failure of an exchange
// backs its peer off; Fatal failures (durable storage) and other failures of the loop itself
// end it by propagating, and so does ShutdownRequested once the user asked the node to
// stop. Never returns otherwise.
[[noreturn]] void serve_forever(Node& node, ServeContext& context);

}  // namespace vorn
