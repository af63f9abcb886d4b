#pragma once

#include <cstdint>

#include "core/bytes.hpp"

namespace vorn {

struct Node;

// Where a request came from: the control port (its envelope already opened) or the P2P
// port, and the IPv4 address of the connection (host order), which discovery answers by.
struct RequestSource {
    bool control = false;
    std::uint32_t address = 0;
};

// Turns one request of any command into its reply payload. Status, pool and block requests
// that do not come through the control port take a token from the read bucket at `now`
// (monotonic nanoseconds), and their status carries the peer counts; `wall_seconds` dates
// blocks mined on request. Every refusal is an exception whose message the serve loop sends
// back in an E reply.
Bytes dispatch_request(Node& node, std::uint8_t command, ByteSpan payload, RequestSource source,
                       std::int64_t now, std::uint64_t wall_seconds);

}  // namespace vorn
