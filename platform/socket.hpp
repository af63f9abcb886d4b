#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/wakeup.hpp"

namespace vorn::platform {

// IPv4 only: the node has no IPv6 and no name resolution. Addresses are 32-bit numbers with
// the first octet most significant; ports are in host order.
struct Ipv4Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

// Exactly four decimal octets 0..255 joined by dots, with no leading zeros, signs, spaces or
// other notations; anything else gives nothing.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);

// Starts the platform's socket library once per process (Windows sockets 2.2); false when it
// cannot be started.
bool start_sockets();

enum class ConnectStart { connected, in_progress, failed };
enum class Readiness { ready, timed_out, failed };

// Owns one IPv4 TCP socket and closes it when destroyed, unless it holds none. Each call
// reports whether the operating system did what it names; the caller decides what a refusal
// means, because the same call fails with different messages in different places.
class Socket {
public:
    Socket() noexcept = default;
    ~Socket() { close(); }
    Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, kInvalidHandle)) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, kInvalidHandle);
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // A new blocking TCP socket, or an invalid holder when the system refuses one.
    static Socket open_tcp();

    bool valid() const { return handle_ != kInvalidHandle; }
    void close() noexcept;

    // Time-outs of each single send or receive call; a zero duration means "no time-out".
    bool set_receive_timeout(std::chrono::milliseconds timeout);
    bool set_send_timeout(std::chrono::milliseconds timeout);
    bool set_blocking(bool blocking);

    // On a non-blocking socket a connection usually starts in progress; its outcome shows
    // through wait_writable and then pending_error_clear.
    ConnectStart start_connect(Ipv4Endpoint destination);
    Readiness wait_writable(std::chrono::milliseconds timeout);
    // True when the socket's pending error could be read and is zero.
    bool pending_error_clear();

    // Refuses any other socket the same address and port, while still letting a restarted
    // listener bind over connections of its previous run that are waiting out TIME_WAIT.
    bool forbid_address_sharing();
    bool bind(Ipv4Endpoint local);
    bool listen(int backlog);
    std::optional<Ipv4Endpoint> local_endpoint() const;

    struct Accepted;
    // One pending connection with its source, or nothing when accept yields no socket.
    std::optional<Accepted> accept();

    // At most one system call's worth of bytes; 0 when the peer closed, the call timed out
    // or failed. Sending never raises a signal on a closed connection.
    std::size_t send_some(std::span<const std::uint8_t> bytes);
    std::size_t receive_some(std::span<std::uint8_t> bytes);

private:
    friend std::optional<std::vector<bool>> wait_readable(std::span<const Socket* const> sockets,
                                                          std::chrono::milliseconds timeout);
    friend std::optional<std::vector<bool>> wait_readable(std::span<const Socket* const> sockets,
                                                          const Wakeup& wakeup,
                                                          std::chrono::milliseconds timeout);

    // Wide enough for a POSIX descriptor and a Windows SOCKET alike.
    using Handle = std::intptr_t;
    static constexpr Handle kInvalidHandle = -1;

    explicit Socket(Handle handle) : handle_(handle) {}

    Handle handle_ = kInvalidHandle;
};

struct Socket::Accepted {
    Socket socket;
    Ipv4Endpoint source;
};

// Waits until at least one of the sockets is readable (for a listener: a connection is
// pending), at most `timeout`. One flag per socket, or nothing when the wait itself failed.
std::optional<std::vector<bool>> wait_readable(std::span<const Socket* const> sockets,
                                               std::chrono::milliseconds timeout);

// The same wait, which also ends as soon as `wakeup` holds a signal (already pending ones
// included). The signal stays pending: the caller clears it.
std::optional<std::vector<bool>> wait_readable(std::span<const Socket* const> sockets,
                                               const Wakeup& wakeup,
                                               std::chrono::milliseconds timeout);

}  // namespace vorn::platform
