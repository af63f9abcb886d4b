#pragma once

#include <stdexcept>

namespace vorn {

// The user asked the serving node to stop (Ctrl-C or a termination request). Raised by the
// serve loop between passes, so the unwinding stops and joins the mining workers and leaves
// every file as the last persisted state; the serve command ends the program normally.
class ShutdownRequested : public std::runtime_error {
public:
    ShutdownRequested() : std::runtime_error("shutdown requested") {}
};

}  // namespace vorn
