#include "platform/wakeup.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vorn::platform {

namespace {

int fd_of(std::intptr_t handle) {
    return static_cast<int>(handle);
}

}  // namespace

Wakeup::Wakeup() {
    // Non-blocking, so that neither a signal on a saturated counter nor a clear of an empty
    // one can ever hold up its caller.
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd >= 0) handle_ = Handle{fd};
}

Wakeup::~Wakeup() {
    if (valid()) ::close(fd_of(handle_));
}

void Wakeup::signal() noexcept {
    const std::uint64_t one = 1;
    // EAGAIN means the counter is full: a signal is pending already.
    while (::write(fd_of(handle_), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool Wakeup::clear() noexcept {
    std::uint64_t count = 0;
    for (;;) {
        if (::read(fd_of(handle_), &count, sizeof count) == sizeof count) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace vorn::platform
