// Room for more sockets in one select than the Windows default of 64; fd_set is a counted
// array there, so the size is only a capacity.
#define FD_SETSIZE 1024

#include "platform/socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <thread>

namespace vorn::platform {

namespace {

SOCKET socket_of(std::intptr_t handle) {
    return static_cast<SOCKET>(handle);
}

// Endpoints hold address and port in host byte order; the swap to network order happens here, and
// from_sockaddr undoes it.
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

// Serves both directions, which differ only in `option`. A negative time-out is clamped to 0, so
// it also means no limit.
bool set_timeout(SOCKET socket, int option, std::chrono::milliseconds timeout) {
    // Windows takes the time-out as a DWORD of milliseconds; 0 means none, as on POSIX.
    DWORD value = DWORD(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, MAXDWORD));
    return ::setsockopt(socket, SOL_SOCKET, option, reinterpret_cast<const char*>(&value),
                        sizeof value) == 0;
}

// Splits milliseconds into whole seconds and the rest in microseconds: 1500 gives 1 and 500000. A
// negative time-out becomes zero, which makes select poll; the cap is there because long has 32
// bits on Windows.
timeval to_timeval(std::chrono::milliseconds timeout) {
    auto count = std::max<std::chrono::milliseconds::rep>(timeout.count(), 0);
    timeval value{};
    value.tv_sec = long(std::min<std::chrono::milliseconds::rep>(count / 1000, LONG_MAX));
    value.tv_usec = long((count % 1000) * 1000);
    return value;
}

// One flag for each of the first `count` sockets; `extra`, when there is one, takes part in
// the wait without a flag of its own: it only ends it early.
std::optional<std::vector<bool>> select_readable(std::span<const SOCKET> sockets,
                                                 std::optional<SOCKET> extra,
                                                 std::chrono::milliseconds timeout) {
    // Winsock's FD_SET silently ignores a socket once the set is full, and that socket would then
    // look idle forever, so too many sockets count as a failure. `extra` takes a place too.
    if (sockets.size() + (extra ? 1 : 0) > FD_SETSIZE) return std::nullopt;
    if (sockets.empty() && !extra) {
        // select refuses to wait on nothing.
        std::this_thread::sleep_for(std::max(timeout, std::chrono::milliseconds(0)));
        return std::vector<bool>();
    }
    fd_set readable;
    FD_ZERO(&readable);
    for (SOCKET socket : sockets) FD_SET(socket, &readable);
    if (extra) FD_SET(*extra, &readable);
    timeval limit = to_timeval(timeout);
    // Windows ignores the first argument. select rewrites the set to hold just the ready sockets,
    // so the flags are read from it afterwards; a time-out is no error and leaves them all false.
    if (::select(0, &readable, nullptr, nullptr, &limit) == SOCKET_ERROR) return std::nullopt;
    std::vector<bool> flags;
    flags.reserve(sockets.size());
    for (SOCKET socket : sockets) flags.push_back(FD_ISSET(socket, &readable) != 0);
    return flags;
}

}  // namespace

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
    // Parsed here rather than by the system, whose parsers accept different spellings on
    // different Windows versions: four decimal octets, no leading zeros, nothing else.
    std::uint32_t address = 0;
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        unsigned value = 0;
        // Stopping at four digits is enough to see that an octet is too long, and keeps `value` at
        // 9999 or less, so it cannot overflow.
        while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') {
            value = value * 10 + unsigned(text[digits] - '0');
            ++digits;
        }
        // The digits are still in `text` here, so front() is the octet's first one: "0" passes,
        // while "00", "01" and "256" are refused.
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text.front() == '0')) {
            return std::nullopt;
        }
        text.remove_prefix(digits);
        address = (address << 8) | value;
    }
    if (!text.empty()) return std::nullopt;
    return address;
}

// Must succeed before any other socket call. Concurrent first callers wait for the one attempt,
// and later calls get its stored result, a failure included, without a retry.
bool start_sockets() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        WSADATA data{};
        // WSAStartup can succeed while offering a lower version than requested, so the version it
        // reports is compared as well.
        started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0 && data.wVersion == MAKEWORD(2, 2);
    });
    return started;
}

Socket Socket::open_tcp() {
    // Not inherited by processes this one starts.
    SOCKET socket =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    // A failure comes back as an invalid Socket, not as an exception, so the caller has to check
    // valid().
    return Socket(socket == INVALID_SOCKET ? kInvalidHandle : Handle(socket));
}

// Forgetting the handle makes a second close do nothing; Windows may reuse the value, and closing
// it again could hit an unrelated socket.
void Socket::close() noexcept {
    if (!valid()) return;
    ::closesocket(socket_of(handle_));
    handle_ = kInvalidHandle;
}

bool Socket::set_receive_timeout(std::chrono::milliseconds timeout) {
    return set_timeout(socket_of(handle_), SO_RCVTIMEO, timeout);
}

bool Socket::set_send_timeout(std::chrono::milliseconds timeout) {
    return set_timeout(socket_of(handle_), SO_SNDTIMEO, timeout);
}

bool Socket::set_blocking(bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    return ::ioctlsocket(socket_of(handle_), FIONBIO, &non_blocking) == 0;
}

// On a non-blocking socket the usual answer is in_progress: wait_writable then tells when the
// attempt is over, and pending_error_clear whether it succeeded.
ConnectStart Socket::start_connect(Ipv4Endpoint destination) {
    sockaddr_in address = to_sockaddr(destination);
    if (::connect(socket_of(handle_), reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) == 0) {
        return ConnectStart::connected;
    }
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? ConnectStart::in_progress : ConnectStart::failed;
}

Readiness Socket::wait_writable(std::chrono::milliseconds timeout) {
    // Windows reports a refused connection in the exception set, not as writable.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket_of(handle_), &writable);
    FD_SET(socket_of(handle_), &failed);
    timeval limit = to_timeval(timeout);
    int result = ::select(0, nullptr, &writable, &failed, &limit);
    if (result == SOCKET_ERROR) return Readiness::failed;
    // `ready` covers a refused connection as well as an established one, because the two sets are
    // not told apart here; pending_error_clear decides between them.
    return result == 0 ? Readiness::timed_out : Readiness::ready;
}

bool Socket::pending_error_clear() {
    int error = 0;
    int length = sizeof error;
    // An error that cannot be read counts as an error.
    if (::getsockopt(socket_of(handle_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                     &length) != 0) {
        return false;
    }
    return error == 0;
}

// Has to come before bind. Without it, Windows can let another socket that sets SO_REUSEADDR bind
// the same address and port.
bool Socket::forbid_address_sharing() {
    BOOL enable = TRUE;
    return ::setsockopt(socket_of(handle_), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                        reinterpret_cast<const char*>(&enable), sizeof enable) == 0;
}

bool Socket::bind(Ipv4Endpoint local) {
    sockaddr_in address = to_sockaddr(local);
    return ::bind(socket_of(handle_), reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) == 0;
}

bool Socket::listen(int backlog) {
    return ::listen(socket_of(handle_), backlog) == 0;
}

// After a bind to port 0 this gives the port the system picked.
std::optional<Ipv4Endpoint> Socket::local_endpoint() const {
    sockaddr_in address{};
    int length = sizeof address;
    if (::getsockname(socket_of(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET) {
        return std::nullopt;
    }
    return from_sockaddr(address);
}

std::optional<Socket::Accepted> Socket::accept() {
    sockaddr_in address{};
    int length = sizeof address;
    SOCKET socket = ::accept(socket_of(handle_), reinterpret_cast<sockaddr*>(&address), &length);
    // On a non-blocking listener, nothing to accept and a real failure both give nothing.
    if (socket == INVALID_SOCKET) return std::nullopt;
    Socket accepted{Handle(socket)};
    // An accepted socket takes its blocking mode from the listener; it carries frames with
    // time-outs, which need it blocking.
    if (address.sin_family != AF_INET || !accepted.set_blocking(true)) return std::nullopt;
    return Accepted{std::move(accepted), from_sockaddr(address)};
}

// Winsock takes an int length, hence the cap. Fewer bytes than asked may be sent, so the caller
// continues from the returned count; 0 stands for an error or a time-out, and also for empty
// input.
std::size_t Socket::send_some(std::span<const std::uint8_t> bytes) {
    int chunk = int(std::min<std::size_t>(bytes.size(), INT_MAX));
    int sent = ::send(socket_of(handle_), reinterpret_cast<const char*>(bytes.data()), chunk, 0);
    return sent > 0 ? std::size_t(sent) : 0;
}

std::size_t Socket::receive_some(std::span<std::uint8_t> bytes) {
    int chunk = int(std::min<std::size_t>(bytes.size(), INT_MAX));
    int received = ::recv(socket_of(handle_), reinterpret_cast<char*>(bytes.data()), chunk, 0);
    // The peer's orderly close, a time-out and an error all give 0, so the caller cannot tell them
    // apart from the result.
    return received > 0 ? std::size_t(received) : 0;
}

// Flag i belongs to sockets[i], and the pointers must not be null. Nothing is returned when the
// set would overflow or select fails; a time-out gives flags that are all false.
std::optional<std::vector<bool>> wait_readable(std::span<const Socket* const> sockets,
                                               std::chrono::milliseconds timeout) {
    std::vector<SOCKET> handles;
    handles.reserve(sockets.size());
    for (const Socket* socket : sockets) handles.push_back(socket_of(socket->handle_));
    return select_readable(handles, std::nullopt, timeout);
}

// A signal can end the wait with every flag false. The wakeup is not cleared here: until the
// caller does so, its queued datagram makes the next wait return at once.
std::optional<std::vector<bool>> wait_readable(std::span<const Socket* const> sockets,
                                               const Wakeup& wakeup,
                                               std::chrono::milliseconds timeout) {
    std::vector<SOCKET> handles;
    handles.reserve(sockets.size());
    for (const Socket* socket : sockets) handles.push_back(socket_of(socket->handle_));
    return select_readable(handles, socket_of(wakeup.handle_), timeout);
}

}  // namespace vorn::platform
