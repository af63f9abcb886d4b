#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "platform/socket.hpp"

// Reading and writing one frame on a connected socket. Every failure is a vorn::Invalid with
// its exact message; a failed read or write leaves the connection unusable and the caller
// closes it. Nothing is retried here.
namespace vorn::net {

struct Frame {
    std::uint8_t command = 0;
    Bytes payload;

    bool operator==(const Frame&) const = default;
};

using Deadline = std::chrono::steady_clock::time_point;

enum class Direction { send, receive };

// Moves all of `buffer` before `deadline` ("network transfer deadline"). Unbounded, each
// call waits at most the socket's own time-outs. Bounded (receive only), the socket's
// receive time-out is set to the time left before every call and stays changed afterwards.
// A call that moves nothing is "network closed or timed out". An empty buffer never touches
// the socket.
void transfer_all(platform::Socket& socket, std::span<std::uint8_t> buffer, Direction direction,
                  Deadline deadline, bool bounded);

// One frame, sent within 3 seconds; "network payload too large" (nothing sent) above the
// frame limit.
void write_frame(platform::Socket& socket, std::uint8_t command, ByteSpan payload);

// One frame within `seconds`, header and payload together; more than 3 seconds reads in
// bounded mode. `accepted` is the endpoint's command set when a request is read (empty for
// a reply); `expected` is the requested command when a reply is read (0 for a request). All
// header and length rules are applied before a payload byte is read. An E reply is returned
// as a frame; reply_payload turns it into the failure it carries.
Frame read_frame(platform::Socket& socket, std::string_view accepted, std::uint32_t seconds,
                 std::uint8_t expected);

// The server's read of a request: 3 seconds, no expected command.
Frame read_request(platform::Socket& socket, std::string_view accepted);

// The payload of a reply, or the remote failure: an E frame throws vorn::Invalid carrying
// its whole text with control characters, NUL among them, and bytes that are not UTF-8
// escaped (text/utf8.hpp): the remote message reaches the user and the log as it was
// written, and never drives a terminal or ends early.
Bytes reply_payload(Frame reply);

// The payload of the E reply that answers a failed request: the message's first 256 bytes.
Bytes error_reply_payload(std::string_view message);

}  // namespace vorn::net
