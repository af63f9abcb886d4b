/*
 * Implements IPv4 TCP sockets on the POSIX calls: opening, options, connecting, listening, moving
 * bytes and waiting on several sockets at once. Endpoints are in host byte order, and conversion
 * happens only where a sockaddr or address text is read or built. A non-blocking connection goes
 * through start_connect, wait_writable and then pending_error_clear, because becoming writable
 * does not tell success from refusal. A listener calls forbid_address_sharing before bind, then
 * listen and accept. The poll-based waits share poll_for, which holds each to one deadline.
 */
#include "platform/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vorn::platform {

namespace {

int fd_of(std::intptr_t handle) {
    return static_cast<int>(handle);
}

sockaddr_in to_sockaddr(Ipv4Endpoint endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(endpoint.address);
    address.sin_port = htons(endpoint.port);
    return address;
}

Ipv4Endpoint from_sockaddr(const sockaddr_in& address) {
    return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

// Splits the milliseconds into the two timeval fields: 2500 becomes 2 seconds and 500000
// microseconds. A zero timeout makes the system wait without limit rather than not at all.
bool set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) == 0;
}

// poll restarted after a signal with the time that is left, so a signal never lengthens
// the wait.
int poll_for(pollfd* fds, nfds_t count, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Rounded up, so a remainder of 0.4 ms still waits 1 ms instead of ending the wait early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        // A deadline already passed must become zero, since poll takes a negative timeout as no
        // limit.
        if (left.count() < 0) left = std::chrono::milliseconds(0);
        int result = ::poll(fds, count, static_cast<int>(left.count()));
        if (result >= 0 || errno != EINTR) return result;
    }
}

// One flag for each of the first `sockets` entries; entries past them take part in the wait
// without a flag of their own: they only end it early.
std::optional<std::vector<bool>> poll_readable(std::vector<pollfd> entries, std::size_t sockets,
                                               std::chrono::milliseconds timeout) {
    // A timeout is not a failure: it goes on to return a list in which every flag is false.
    if (poll_for(entries.data(), entries.size(), timeout) < 0) return std::nullopt;
    std::vector<bool> readable;
    readable.reserve(sockets);
    for (std::size_t index = 0; index < entries.size(); ++index) {
        // One descriptor that is not open fails the whole wait, even when it belongs to an entry
        // without a flag.
        if (entries[index].revents & POLLNVAL) return std::nullopt;
        if (index < sockets) {
            // Errors and hang-ups count as readable, so that the caller's next receive meets them
            // instead of waiting on.
            readable.push_back((entries[index].revents & (POLLIN | POLLERR | POLLHUP)) != 0);
        }
    }
    return readable;
}

}  // namespace

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
    // inet_pton reads up to a terminator, so an embedded one would hide trailing text.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    std::string terminated(text);
    in_addr address{};
    if (inet_pton(AF_INET, terminated.c_str(), &address) != 1) return std::nullopt;
    return ntohl(address.s_addr);
}

// POSIX sockets need no set-up for the process, so this cannot fail.
bool start_sockets() {
    return true;
}

Socket Socket::open_tcp() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return Socket(fd < 0 ? kInvalidHandle : Handle{fd});
}

void Socket::close() noexcept {
    if (!valid()) return;
    ::close(fd_of(handle_));
    // Forgetting the handle makes a second close do nothing; otherwise it could close an unrelated
    // descriptor that has since been given the same number.
    handle_ = kInvalidHandle;
}

bool Socket::set_receive_timeout(std::chrono::milliseconds timeout) {
    return set_timeout(fd_of(handle_), SO_RCVTIMEO, timeout);
}

bool Socket::set_send_timeout(std::chrono::milliseconds timeout) {
    return set_timeout(fd_of(handle_), SO_SNDTIMEO, timeout);
}

// Reads the current flags first, so that only O_NONBLOCK changes and the others survive.
bool Socket::set_blocking(bool blocking) {
    int flags = fcntl(fd_of(handle_), F_GETFL);
    if (flags < 0) return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd_of(handle_), F_SETFL, flags) == 0;
}

ConnectStart Socket::start_connect(Ipv4Endpoint destination) {
    sockaddr_in address = to_sockaddr(destination);
    if (::connect(fd_of(handle_), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
        0) {
        return ConnectStart::connected;
    }
    // An interrupted connect goes on in the background, exactly like one in progress.
    if (errno == EINPROGRESS || errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR) {
        return ConnectStart::in_progress;
    }
    return ConnectStart::failed;
}

// Ready also covers a connection that failed, as poll reports errors whether asked to or not;
// pending_error_clear then tells the two apart.
Readiness Socket::wait_writable(std::chrono::milliseconds timeout) {
    pollfd entry{fd_of(handle_), POLLOUT, 0};
    int result = poll_for(&entry, 1, timeout);
    if (result < 0 || (entry.revents & POLLNVAL)) return Readiness::failed;
    return result == 0 ? Readiness::timed_out : Readiness::ready;
}

// Reading SO_ERROR also resets it, so a failure shows only once: a second call may return true for
// the same failed connection.
bool Socket::pending_error_clear() {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd_of(handle_), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    return error == 0;
}

bool Socket::forbid_address_sharing() {
    // Linux never lets two sockets listen on one address without SO_REUSEPORT, so the
    // listener is exclusive either way. SO_REUSEADDR only lets a restarted node bind over
    // the TIME_WAIT remains of the connections its previous run closed; without it a node
    // that served anything could not restart on its port for a minute.
    int enable = 1;
    // Takes effect only when set before bind.
    return ::setsockopt(fd_of(handle_), SOL_SOCKET, SO_REUSEADDR, &enable, sizeof enable) == 0;
}

bool Socket::bind(Ipv4Endpoint local) {
    sockaddr_in address = to_sockaddr(local);
    return ::bind(fd_of(handle_), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool Socket::listen(int backlog) {
    return ::listen(fd_of(handle_), backlog) == 0;
}

// After a bind to port 0, this is how to learn the port the system chose.
std::optional<Ipv4Endpoint> Socket::local_endpoint() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd_of(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET) {
        return std::nullopt;
    }
    return from_sockaddr(address);
}

// Nothing is returned for an interrupted call or an empty queue on a non-blocking listener too, so
// it does not by itself mean the listener is broken. On Linux the new socket does not inherit
// O_NONBLOCK and starts out blocking.
std::optional<Socket::Accepted> Socket::accept() {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int fd =
        ::accept4(fd_of(handle_), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Socket accepted(Handle{fd});
    if (address.sin_family != AF_INET) return std::nullopt;
    return Accepted{std::move(accepted), from_sockaddr(address)};
}

std::size_t Socket::send_some(std::span<const std::uint8_t> bytes) {
    for (;;) {
        // May take only part of the bytes, so the caller sends the rest. MSG_NOSIGNAL turns a
        // write to a closed connection into an error instead of a SIGPIPE.
        ssize_t sent = ::send(fd_of(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) return static_cast<std::size_t>(sent);
        if (sent < 0 && errno == EINTR) continue;
        // Zero stands for an error, a timeout, a full buffer on a non-blocking socket, or empty
        // input.
        return 0;
    }
}

std::size_t Socket::receive_some(std::span<std::uint8_t> bytes) {
    for (;;) {
        ssize_t received = ::recv(fd_of(handle_), bytes.data(), bytes.size(), 0);
        if (received > 0) return static_cast<std::size_t>(received);
        if (received < 0 && errno == EINTR) continue;
        // Zero covers the peer's orderly close as well as errors, timeouts and no data yet on a
        // non-blocking socket; the result alone does not tell them apart.
        return 0;
    }
}

std::optional<std::vector<bool>> wait_readable(std::span<const Socket* const> sockets,
                                               std::chrono::milliseconds timeout) {
    std::vector<pollfd> entries;
    entries.reserve(sockets.size());
    for (const Socket* socket : sockets) entries.push_back({fd_of(socket->handle_), POLLIN, 0});
    return poll_readable(std::move(entries), sockets.size(), timeout);
}

std::optional<std::vector<bool>> wait_readable(std::span<const Socket* const> sockets,
                                               const Wakeup& wakeup,
                                               std::chrono::milliseconds timeout) {
    std::vector<pollfd> entries;
    entries.reserve(sockets.size() + 1);
    for (const Socket* socket : sockets) entries.push_back({fd_of(socket->handle_), POLLIN, 0});
    // The wakeup must come last: with two sockets it is entry 2, past the two that get flags. A
    // wakeup alone therefore returns all flags false, just like a timeout, and nothing is read
    // from its handle here.
    entries.push_back({fd_of(wakeup.handle_), POLLIN, 0});
    return poll_readable(std::move(entries), sockets.size(), timeout);
}

}  // namespace vorn::platform
