#pragma once

#include <cstdint>

#include "core/bytes.hpp"

namespace vorn {

struct Node;

// Turns one request into its reply payload. Status, pool and block requests that do not
// come through the control port take a token from the read bucket at `now` (monotonic
// nanoseconds); `wall_seconds` dates blocks mined on request. Every refusal is an
// exception whose message the serve loop sends back in an E reply.
Bytes dispatch_request(Node& node, std::uint8_t command, ByteSpan payload, bool from_control,
                       std::int64_t now, std::uint64_t wall_seconds);

}  // namespace vorn
