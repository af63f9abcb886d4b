#include "platform/wakeup.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/socket.hpp"

namespace vorn::platform {

// Windows waits on sockets with select, which takes sockets only; the wakeup is therefore a
// datagram socket on the loopback address that sends to itself. A datagram that is queued
// is a pending signal.

namespace {

SOCKET socket_of(std::intptr_t handle) {
    return static_cast<SOCKET>(handle);
}

}  // namespace

Wakeup::Wakeup() {
    if (!start_sockets()) return;
    SOCKET own =
        ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (own == INVALID_SOCKET) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    u_long non_blocking = 1;
    // Non-blocking, so that neither a signal into a full queue nor a clear of an empty one
    // can ever hold up its caller.
    if (::bind(own, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(own, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::connect(own, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::ioctlsocket(own, FIONBIO, &non_blocking) != 0) {
        ::closesocket(own);
        return;
    }
    handle_ = Handle(own);
}

Wakeup::~Wakeup() {
    if (valid()) ::closesocket(socket_of(handle_));
}

void Wakeup::signal() noexcept {
    const char one = 1;
    // A full queue (WSAEWOULDBLOCK) already holds a signal.
    ::send(socket_of(handle_), &one, 1, 0);
}

bool Wakeup::clear() noexcept {
    bool pending = false;
    char datagram[16];
    while (::recv(socket_of(handle_), datagram, sizeof datagram, 0) > 0) pending = true;
    return pending;
}

}  // namespace vorn::platform
