#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/bytes.hpp"
#include "net/endpoint.hpp"
#include "platform/socket.hpp"

// Sockets for frames: their time-outs, the bounded connect, the listeners and the client's
// one-request exchange. Failures are vorn::Invalid with their exact messages.
namespace vorn::net {

// Each single send and receive call of an unbounded transfer waits at most this long.
inline constexpr std::chrono::milliseconds kSocketTimeout{1'500};
inline constexpr std::chrono::milliseconds kConnectDeadline{3'000};
inline constexpr int kListenBacklog = 16;

// Receive, then send time-out ("receive timeout", "send timeout"). Every socket that carries
// a frame gets them first.
void set_socket_timeouts(platform::Socket& socket);

// Connects within 3 seconds and leaves the socket blocking. Failures: "connect nonblocking
// mode", "peer connection failed", "peer connect deadline", "restore socket mode".
void connect_with_deadline(platform::Socket& socket, platform::Ipv4Endpoint destination);

// Prepares `socket` (created by the caller) to accept on host:port, with no other socket
// allowed on the same address. Failures, in order: "listen socket", "exclusive listener
// socket", "listen IPv4", "listen bind", "listen backlog".
void open_listener(platform::Socket& socket, std::uint16_t port, std::string_view host);

// Onion mode lengthens reply deadlines on the four dedicated loopback lanes. It is switched
// on once during start-up, before any request runs, and never off.
void enable_onion_mode();
bool onion_mode();
bool is_onion_lane(const Endpoint& endpoint);

// How long a client waits for the reply to `command`: the whole read's deadline in seconds
// and, for slow producers, the receive time-out to set first (else the socket keeps its own).
struct ReplyWait {
    std::uint32_t seconds;
    std::optional<std::chrono::milliseconds> receive_timeout;

    bool operator==(const ReplyWait&) const = default;
};
ReplyWait reply_wait(const Endpoint& endpoint, std::uint8_t command, bool onion);

// One exchange on a fresh connection: one request frame, one reply frame, the reply's
// payload returned. The socket is closed on every path and nothing is retried. An E reply
// fails with the remote text. A mine request goes to 127.0.0.1 only ("mining control is
// loopback-only") and any failure while reading its reply is reported as
// kMiningResponseUnavailable, because the node may have committed blocks regardless.
Bytes request(const Endpoint& endpoint, std::uint8_t command, ByteSpan payload);

// request() to 127.0.0.1:port without public rules: the control port's client.
Bytes local_request(std::uint16_t port, std::uint8_t command, ByteSpan payload);

inline constexpr const char* kMiningResponseUnavailable =
    "Mining response unavailable; blocks may already be committed. Check node status before "
    "issuing another mine command. This client does not retry automatically.";

}  // namespace vorn::net
