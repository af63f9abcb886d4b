#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorn::platform {

class Socket;

// Ends a wait on sockets from another thread: a worker that has finished signals it, and a
// wait_readable that includes it returns at once. A signal given before the wait starts is
// not lost; any number of signals count as one until cleared.
class Wakeup {
public:
    // Holds no event when the system refuses one; see valid().
    Wakeup();
    ~Wakeup();
    // Not movable: workers keep a reference for as long as they run.
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    bool valid() const { return handle_ != kInvalidHandle; }

    // Any thread, never blocks. It cannot fail in a way that matters: an event that cannot
    // take another signal already holds one.
    void signal() noexcept;
    // Consumes every pending signal; true when there was one.
    bool clear() noexcept;

private:
    friend std::optional<std::vector<bool>> wait_readable(std::span<const Socket* const> sockets,
                                                          const Wakeup& wakeup,
                                                          std::chrono::milliseconds timeout);

    // Wide enough for a POSIX descriptor and a Windows event handle alike.
    using Handle = std::intptr_t;
    static constexpr Handle kInvalidHandle = -1;

    Handle handle_ = kInvalidHandle;
};

}  // namespace vorn::platform
