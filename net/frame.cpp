/*
 * Moves single frames over a connected socket, with deadlines taken from the monotonic clock.
 * write_frame puts header and payload into one buffer; read_frame takes the header, checks it, and
 * only then allocates and reads the payload. Both use transfer_all for the bytes. reply_payload
 * turns an error frame into an exception, and error_reply_payload makes the bytes such a frame
 * carries.
 */
#include "net/frame.hpp"

#include <array>

#include "core/byte_reader.hpp"
#include "core/byte_writer.hpp"
#include "core/errors.hpp"
#include "core/network_profile.hpp"
#include "net/frame_format.hpp"
#include "text/utf8.hpp"

namespace vorn::net {

using namespace frame_format;

// Loops because one socket call may move only part of the buffer. The deadline is looked at
// between calls, so an unbounded call that is already waiting can overrun it by up to the socket's
// own time-out.
void transfer_all(platform::Socket& socket, std::span<std::uint8_t> buffer, Direction direction,
                  Deadline deadline, bool bounded) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        Deadline now = std::chrono::steady_clock::now();
        require(now < deadline, "network transfer deadline");
        if (direction == Direction::receive && bounded) {
            // Under a millisecond the time-out would truncate to zero, which sockets read
            // as "wait for ever".
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            require(left.count() >= 1, "network transfer deadline");
            // Set again on each round, because the time left shrinks with every partial read and a
            // sender that trickles bytes must not stretch the total.
            require(socket.set_receive_timeout(left), "bounded response timeout");
        }
        std::span<std::uint8_t> rest = buffer.subspan(done);
        std::size_t moved =
            direction == Direction::send ? socket.send_some(rest) : socket.receive_some(rest);
        require(moved != 0, "network closed or timed out");
        done += moved;
    }
}

void write_frame(platform::Socket& socket, std::uint8_t command, ByteSpan payload) {
    require(payload.size() <= kMaxPayloadBytes, "network payload too large");
    ByteWriter writer(kHeaderBytes + payload.size());
    // The order and widths of these fields must match the reads in read_frame.
    writer.put_u32(kProfile.network);
    writer.put_u32(kWireVersion);
    writer.put_bytes(std::array<std::uint8_t, 1>{command});
    writer.put_u32(static_cast<std::uint32_t>(payload.size()));
    writer.put_bytes(payload);
    Bytes frame = std::move(writer).take();
    transfer_all(socket, frame, Direction::send,
                 std::chrono::steady_clock::now() + std::chrono::seconds(kDefaultDeadlineSeconds),
                 false);
}

Frame read_frame(platform::Socket& socket, std::string_view accepted, std::uint32_t seconds,
                 std::uint8_t expected) {
    // Both transfers share this one deadline, so time spent on the header is taken from the
    // payload's.
    Deadline deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool bounded = seconds > kDefaultDeadlineSeconds;

    std::array<std::uint8_t, kHeaderBytes> header{};
    transfer_all(socket, header, Direction::receive, deadline, bounded);
    ByteReader reader(header);
    require(reader.u32() == kProfile.network, "wrong network");
    require(reader.u32() == kWireVersion, "wrong wire version");
    std::uint8_t command = reader.fixed<1>()[0];
    std::uint32_t length = reader.u32();

    require(accepted.empty() || accepted.find(static_cast<char>(command)) != accepted.npos,
            "command not permitted on this endpoint");
    // Has to precede the allocation below, which takes its size from the sender's length field.
    require(length <= kMaxPayloadBytes, "network length limit");
    if (expected != 0) {
        require(command == expected || command == kErrorReply, "response command mismatch");
        // The rule follows the command received, not the one expected: an E frame answering S is
        // held to 256 bytes, not 2,048.
        if (const char* failure = reply_length_failure(command, length)) throw Invalid(failure);
    }
    if (!accepted.empty()) {
        require(request_length_allowed(command, length, accepted),
                "request length invalid for command");
    }

    Frame frame{command, Bytes(length)};
    transfer_all(socket, frame.payload, Direction::receive, deadline, bounded);
    return frame;
}

Frame read_request(platform::Socket& socket, std::string_view accepted) {
    return read_frame(socket, accepted, kDefaultDeadlineSeconds, 0);
}

Bytes reply_payload(Frame reply) {
    if (reply.command == kErrorReply) {
        throw Invalid(text::escape_control_characters(std::string_view(
            reinterpret_cast<const char*>(reply.payload.data()), reply.payload.size())));
    }
    return std::move(reply.payload);
}

Bytes error_reply_payload(std::string_view message) {
    // A shorter message is taken whole. The cut counts bytes and may split a UTF-8 character;
    // reply_payload escapes the remains on the other side.
    ByteSpan text = as_bytes(message.substr(0, kMaxErrorTextBytes));
    return Bytes(text.begin(), text.end());
}

}  // namespace vorn::net
