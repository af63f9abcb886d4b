#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/secret_bytes.hpp"

// The loopback control channel: requests carry an HMAC-SHA3-256 envelope under a secret the
// node draws at each start and keeps in a file beside its chain, so a client proves it can
// read that file. Replies are plain frames.
//
// Envelope (integers little-endian):
//   nonce (32) | timestamp, seconds since 1970 (8) | body (0..256) | tag (32)
// The tag covers "VORN/local-control/1", the genesis block id of the build's network, the
// frame's command byte and everything before the tag, so an envelope is bound to its network
// and command.
namespace vorn::net {

inline constexpr std::string_view kControlDomainTag = "VORN/local-control/1";
inline constexpr std::size_t kControlSecretBytes = 32;
inline constexpr std::size_t kControlNonceBytes = 32;
inline constexpr std::size_t kControlTagBytes = 32;
inline constexpr std::size_t kControlEnvelopeOverhead =
    kControlNonceBytes + 8 + kControlTagBytes;  // 72
inline constexpr std::size_t kMaxControlBodyBytes = 256;
// Clocks of client and node may differ this much, in either direction.
inline constexpr std::uint64_t kControlClockWindowSeconds = 30;
// Longer than the window on both sides of the node's clock, so a nonce is remembered for as
// long as its envelope could still pass the time check.
inline constexpr std::uint64_t kReplayMemorySeconds = 60;
inline constexpr std::size_t kReplayCacheCapacity = 1'024;

using ControlNonce = std::array<std::uint8_t, kControlNonceBytes>;
using ControlTag = std::array<std::uint8_t, kControlTagBytes>;

// The 32 secret bytes, wiped whenever a holder lets go of them (destruction, move, assignment).
class ControlSecret {
public:
    // Fresh bytes from the random generator ("control secret randomness").
    static ControlSecret generate();
    // Exactly 32 bytes ("control secret length").
    static ControlSecret from_bytes(ByteSpan bytes);

    ByteSpan bytes() const { return bytes_.span(); }

private:
    explicit ControlSecret(SecretBytes bytes) : bytes_(std::move(bytes)) {}

    SecretBytes bytes_;
};

// Nonces of accepted requests with the node's clock, in seconds, when each was accepted.
using ReplayCache = std::map<ControlNonce, std::uint64_t>;

// One per process that uses the channel. Only the node's serve loop opens requests, so the
// cache needs no lock.
struct ControlContext {
    explicit ControlContext(ControlSecret control_secret) : secret(std::move(control_secret)) {}

    ControlSecret secret;
    ReplayCache replay_cache;
};

// Whole seconds since 1970, truncated toward zero: "control clock before epoch" when the clock
// reads a second or more before it.
std::uint64_t wall_clock_seconds();
std::uint64_t control_seconds(std::chrono::system_clock::time_point time);

// The chain's control file: the chain path with ".control" appended.
std::string control_file_path(std::string_view chain_path);

// Node start-up (`create`): a new secret, written to a new private file or replacing what is
// there, so every start invalidates the previous secret. Client: the file's 32 bytes
// (the bounded read's failures, then "control secret length").
ControlSecret load_control_secret(std::string_view path, bool create);

// "control HMAC failure" when the primitive fails.
ControlTag control_tag(const ControlSecret& secret, std::uint8_t command, ByteSpan message);

// Client side: "control body limit", "control nonce randomness".
Bytes seal_control_request(const ControlSecret& secret, std::uint8_t command, ByteSpan body,
                           std::uint64_t timestamp);

// Node side, at the node's clock `now`: the authenticated body. Failures in order:
// "authenticated control payload length", "control authentication failed", "control request
// expired or clock skew", "control replay rejected", "control replay-cache capacity". Old
// entries are purged before the replay check; otherwise a failure leaves the cache unchanged.
Bytes open_control_request(ControlContext& context, std::uint8_t command, ByteSpan envelope,
                           std::uint64_t now);

}  // namespace vorn::net
