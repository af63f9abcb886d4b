#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The frame shared by the reader and the writer. Each exchange is one request frame and one
// reply frame on a fresh connection; the connection carries nothing after the reply.
//
// Header (13 bytes, integers little-endian):
//   network (4) | wire version (4) | command (1) | payload length (4)
// followed by exactly payload-length bytes. There is no checksum: a frame ends where its
// length says.
namespace vorn::net::frame_format {

inline constexpr std::size_t kHeaderBytes = 13;
inline constexpr std::uint32_t kWireVersion = 1;
// The largest encoding (4,000,000) plus room for the batch framing around it.
inline constexpr std::uint32_t kMaxPayloadBytes = 4'004'096;
inline constexpr std::size_t kMaxErrorTextBytes = 256;
inline constexpr std::size_t kMaxStatusReplyBytes = 2'048;
// Every read of a request and every write has this long; replies with slow producers get
// longer deadlines chosen by the client.
inline constexpr std::uint32_t kDefaultDeadlineSeconds = 3;

// Command bytes: ASCII letters.
inline constexpr std::uint8_t kPortAnnouncement = 'A';
inline constexpr std::uint8_t kBlocksRequest = 'B';
inline constexpr std::uint8_t kDiscoveryRequest = 'D';
inline constexpr std::uint8_t kErrorReply = 'E';  // never accepted as a request
inline constexpr std::uint8_t kMineRequest = 'M';
inline constexpr std::uint8_t kPoolRequest = 'P';
inline constexpr std::uint8_t kStatusRequest = 'S';
inline constexpr std::uint8_t kTransactionRequest = 'T';

// The commands each listener accepts.
inline constexpr std::string_view kPeerCommands = "SBPTAD";
inline constexpr std::string_view kControlCommands = "MS";

// Control envelopes: 72 bytes around a body (empty for S, 36 bytes for M).
inline constexpr std::uint32_t kControlStatusRequestBytes = 72;
inline constexpr std::uint32_t kControlMineRequestBytes = 72 + 36;

inline constexpr std::uint32_t kBlockIdBytes = 64;
inline constexpr std::uint32_t kMaxLocatorIds = 65;
inline constexpr std::uint32_t kMaxTransactionRequestBytes = 65'536;
// A discovery request carries at most one shared peer entry (count + 8-byte entry).
inline constexpr std::uint32_t kDiscoveryRequestBytes = 12;
inline constexpr std::uint32_t kMaxSharedPeers = 16;
inline constexpr std::uint32_t kMaxAnnouncedPorts = 8;

// The request rule of a command as read on an endpoint with the accepted set `accepted`.
// Checked before a payload byte is read; a command without a rule is refused.
constexpr bool request_length_allowed(std::uint8_t command, std::uint32_t length,
                                      std::string_view accepted) {
    switch (command) {
        case kPortAnnouncement:
            return length == 0 || length == 4;
        case kBlocksRequest:
            return length >= 4 && length <= 4 + kMaxLocatorIds * kBlockIdBytes &&
                   (length - 4) % kBlockIdBytes == 0;
        case kDiscoveryRequest:
            return length == 0 || length == kDiscoveryRequestBytes;
        case kMineRequest:
            return length == kControlMineRequestBytes;
        case kPoolRequest:
            return length == 0;
        case kStatusRequest:
            return length == (accepted == kControlCommands ? kControlStatusRequestBytes : 0);
        case kTransactionRequest:
            return length <= kMaxTransactionRequestBytes;
        default:
            return false;
    }
}

// The reply rule of the command that was requested: nullptr when `length` passes, otherwise
// the failure's message. Commands without a rule accept anything up to the frame limit.
constexpr const char* reply_length_failure(std::uint8_t command, std::uint32_t length) {
    switch (command) {
        case kErrorReply:
            return length <= kMaxErrorTextBytes ? nullptr : "error response length";
        case kDiscoveryRequest:
            return length >= 4 && length <= 4 + kMaxSharedPeers * 8 && (length - 4) % 8 == 0
                       ? nullptr
                       : "discovery response length";
        case kPortAnnouncement:
            return length >= 4 && length <= 4 + kMaxAnnouncedPorts * 4 && length % 4 == 0
                       ? nullptr
                       : "legacy address response length";
        case kStatusRequest:
        case kMineRequest:
            return length <= kMaxStatusReplyBytes ? nullptr : "status response length";
        default:
            return nullptr;
    }
}

}  // namespace vorn::net::frame_format
