/*
 * Exercises the frame protocol over real loopback connections: what the writer puts on the wire,
 * which headers the reader refuses and in what order, and how transfers end when a peer is slow,
 * silent or gone. Tests send either through write_frame or as hand-built bytes through send_raw,
 * so the reader can be given headers the writer would not produce. read_frame takes a set of
 * accepted commands for requests, or an empty set and one expected command for replies. Failures
 * are told apart by message, so a time-out where a refusal was expected shows that the reader
 * waited too long.
 */
#include "net/frame.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/network_profile.hpp"
#include "net/frame_format.hpp"
#include "net/transport.hpp"
#include "tests/net/loopback.hpp"
#include "tests/support/failure.hpp"

namespace vorn::net {
namespace {

using namespace frame_format;
using test::connected_pair;
using test::ConnectedPair;
using test::failure_of;
using test::frame_header;
using test::send_raw;

// Must differ from the network this build uses, whichever that is, or the "wrong network" cases
// would pass the check they are meant to fail.
const NetworkId kOtherNetwork = kProfile.network == kMainnet ? kLocalNet : kMainnet;

// Both ends carry the node's 1,500 ms time-outs, so a reader that wrongly waits for bytes
// that never come ends with a time-out message instead of the one under test.
ConnectedPair timed_pair() {
    ConnectedPair pair = connected_pair();
    set_socket_timeouts(pair.client);
    set_socket_timeouts(pair.server);
    return pair;
}

// The client sends `raw` and keeps the connection open; the outcome of the server's read.
std::string read_outcome(ByteSpan raw, std::string_view accepted, std::uint8_t expected,
                         Frame* frame = nullptr) {
    // The pair lives until the function returns, so the reader meets an open but idle connection,
    // not a closed one. The bytes are sent on this thread before reading starts, so raw has to fit
    // into the socket buffers; the full-size frame in the limit test uses a second thread instead.
    ConnectedPair pair = timed_pair();
    send_raw(pair.client, raw);
    return failure_of([&] {
        Frame read = read_frame(pair.server, accepted, kDefaultDeadlineSeconds, expected);
        if (frame) *frame = std::move(read);
    });
}

// The header declares exactly as many payload bytes as follow it. For refusals the tests send a
// bare header instead, so that a reader which asks for payload first runs into a time-out.
Bytes whole_frame(std::uint8_t command, std::uint32_t length) {
    Bytes frame = frame_header(kProfile.network, kWireVersion, command, length);
    frame.resize(frame.size() + length, 0x5a);
    return frame;
}

TEST(FrameWire, WriterProducesTheHeaderAndPayloadTheReaderReturns) {
    ConnectedPair pair = timed_pair();
    write_frame(pair.client, kTransactionRequest, Bytes{1, 2, 3});
    // Version and command are written as literals here, so a changed constant shows up as a
    // changed wire format instead of altering both sides of the comparison.
    Bytes expected = frame_header(kProfile.network, 1, 'T', 3);
    expected.insert(expected.end(), {1, 2, 3});
    Bytes raw(expected.size());
    // The buffer size sets how much is received: transfer_all fills it completely or throws.
    transfer_all(pair.server, raw, Direction::receive,
                 std::chrono::steady_clock::now() + std::chrono::seconds(3), false);
    EXPECT_EQ(raw, expected);

    write_frame(pair.server, kStatusRequest, as_bytes("height=0"));
    Frame reply = read_frame(pair.client, "", 3, kStatusRequest);
    EXPECT_EQ(reply, (Frame{'S', Bytes(as_bytes("height=0").begin(), as_bytes("height=0").end())}));

    // An empty payload needs no second receive: the frame is complete after its header.
    ConnectedPair empty = timed_pair();
    write_frame(empty.client, kPoolRequest, {});
    EXPECT_EQ(read_request(empty.server, kPeerCommands), (Frame{'P', {}}));
}

TEST(FrameWire, FrameLimitIsExactOnBothSides) {
    ConnectedPair pair = timed_pair();
    Bytes largest(kMaxPayloadBytes, 0xc3);
    // The first and last bytes differ from the filler, so a payload that is shifted or cut at
    // either end cannot compare equal.
    largest.front() = 1;
    largest.back() = 2;
    // A frame of this size may not fit into the socket buffers, so writing and reading on one
    // thread could block for want of a reader.
    std::thread writer([&] { write_frame(pair.server, kBlocksRequest, largest); });
    Frame reply = read_frame(pair.client, "", kDefaultDeadlineSeconds, kBlocksRequest);
    writer.join();
    EXPECT_EQ(reply.payload, largest);

    // Refused before anything is sent: the next frame on the connection is the first one.
    Bytes too_large(kMaxPayloadBytes + 1);
    EXPECT_EQ(failure_of([&] { write_frame(pair.client, kBlocksRequest, too_large); }),
              "network payload too large");
    write_frame(pair.client, kPoolRequest, {});
    EXPECT_EQ(read_request(pair.server, kPeerCommands).command, kPoolRequest);

    // Only the header is sent: the reader must refuse it before waiting for payload.
    Bytes header = frame_header(kProfile.network, 1, 'B', kMaxPayloadBytes + 1);
    EXPECT_EQ(read_outcome(header, "", 'B'), "network length limit");
    // B is permitted on the peer endpoint, so the command check passes and the frame limit answers
    // ahead of the length rule for B requests.
    EXPECT_EQ(read_outcome(header, kPeerCommands, 0), "network length limit");
}

TEST(FrameWire, HeaderChecksComeInOrder) {
    // Rows that break two rules at once fix the order: network, version, command set, then length.
    // A header with another network and version 2 must report the network. The X row passes its
    // own letter as the accepted set, to get beyond the command check and reach the length rule,
    // which refuses a command it has no entry for.
    struct Case {
        const char* name;
        Bytes raw;
        std::string_view accepted;
        const char* message;
    } cases[] = {
        {"other network", frame_header(kOtherNetwork, 1, 'S', 0), kPeerCommands, "wrong network"},
        {"plain text",
         Bytes(as_bytes("GET / HTTP/1.1\r\n").begin(), as_bytes("GET / HTTP/1.1\r\n").end()),
         kPeerCommands, "wrong network"},
        {"network before version", frame_header(kOtherNetwork, 2, 'S', 0), kPeerCommands,
         "wrong network"},
        {"version 2", frame_header(kProfile.network, 2, 'S', 0), kPeerCommands,
         "wrong wire version"},
        {"version 0", frame_header(kProfile.network, 0, 'S', 0), kPeerCommands,
         "wrong wire version"},
        // The endpoint's set is checked before any length rule, even the frame limit.
        {"M on peer endpoint", frame_header(kProfile.network, 1, 'M', 108), kPeerCommands,
         "command not permitted on this endpoint"},
        {"M over the frame limit", frame_header(kProfile.network, 1, 'M', kMaxPayloadBytes + 1),
         kPeerCommands, "command not permitted on this endpoint"},
        {"B on control endpoint", frame_header(kProfile.network, 1, 'B', 4), kControlCommands,
         "command not permitted on this endpoint"},
        {"E as a request", frame_header(kProfile.network, 1, 'E', 0), kPeerCommands,
         "command not permitted on this endpoint"},
        {"letter without a rule", frame_header(kProfile.network, 1, 'X', 0), "X",
         "request length invalid for command"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_outcome(c.raw, c.accepted, 0), c.message) << c.name;
    }
}

TEST(FrameWire, RequestLengthRules) {
    // The rule depends on the endpoint as well as the command: S must be empty on the peer
    // endpoint but carries 72 bytes on the control endpoint. B lengths are 4 bytes plus 64 for
    // each id, so 68 holds one id, 4,164 holds 65, and 70 fits no whole number of ids.
    struct Case {
        std::string_view accepted;
        std::uint8_t command;
        std::uint32_t length;
        bool allowed;
    } cases[] = {
        {kPeerCommands, 'A', 0, true},       {kPeerCommands, 'A', 4, true},
        {kPeerCommands, 'A', 8, false},      {kPeerCommands, 'B', 0, false},
        {kPeerCommands, 'B', 4, true},       {kPeerCommands, 'B', 68, true},
        {kPeerCommands, 'B', 70, false},     {kPeerCommands, 'B', 4'164, true},
        {kPeerCommands, 'B', 4'228, false},  // 66 ids: refused before the locator handler
        {kPeerCommands, 'D', 0, true},       {kPeerCommands, 'D', 12, true},
        {kPeerCommands, 'D', 8, false},      {kPeerCommands, 'D', 20, false},
        {kPeerCommands, 'P', 0, true},       {kPeerCommands, 'P', 1, false},
        {kPeerCommands, 'S', 0, true},       {kPeerCommands, 'S', 72, false},
        {kPeerCommands, 'T', 0, true},       {kPeerCommands, 'T', 65'536, true},
        {kPeerCommands, 'T', 65'537, false}, {kControlCommands, 'S', 72, true},
        {kControlCommands, 'S', 0, false},   {kControlCommands, 'M', 108, true},
        {kControlCommands, 'M', 72, false},
    };
    for (const Case& c : cases) {
        std::string name =
            std::string(c.accepted) + " " + char(c.command) + " " + std::to_string(c.length);
        if (c.allowed) {
            // Passing the frame out lets the test check that the payload was consumed whole, not
            // just that no error was raised.
            Frame frame;
            EXPECT_EQ(read_outcome(whole_frame(c.command, c.length), c.accepted, 0, &frame),
                      "no failure")
                << name;
            EXPECT_EQ(frame.command, c.command) << name;
            EXPECT_EQ(frame.payload, Bytes(c.length, 0x5a)) << name;
        } else {
            // Only the header goes out, so the refusal has to be based on the declared length
            // alone.
            Bytes header = frame_header(kProfile.network, 1, c.command, c.length);
            EXPECT_EQ(read_outcome(header, c.accepted, 0), "request length invalid for command")
                << name;
        }
    }
}

TEST(FrameWire, ReplyLengthRules) {
    // A D reply is a 4-byte count plus 8 bytes for each endpoint, up to 16 endpoints: 4 + 16 * 8 =
    // 132 passes, 140 would hold 17, 10 ends inside an entry and 0 lacks the count. An E frame is
    // accepted in place of the expected command, with up to 256 bytes of text or none. S and M
    // replies share one limit of 2,048 bytes.
    struct Case {
        std::uint8_t expected;
        std::uint8_t command;
        std::uint32_t length;
        const char* message;  // nullptr: the reply is read whole
    } cases[] = {
        {'D', 'D', 4, nullptr},
        {'D', 'D', 132, nullptr},
        {'D', 'D', 140, "discovery response length"},
        {'D', 'D', 0, "discovery response length"},
        {'D', 'D', 10, "discovery response length"},
        {'A', 'A', 4, nullptr},
        {'A', 'A', 36, nullptr},
        {'A', 'A', 40, "legacy address response length"},
        {'A', 'A', 0, "legacy address response length"},
        {'A', 'A', 6, "legacy address response length"},
        {'S', 'S', 2'048, nullptr},
        {'S', 'S', 2'049, "status response length"},
        {'M', 'M', 2'049, "status response length"},
        {'P', 'E', 256, nullptr},
        {'P', 'E', 257, "error response length"},
        {'D', 'E', 0, nullptr},
        {'P', 'T', 0, "response command mismatch"},
        {'S', 'M', 5, "response command mismatch"},
        // Request rules never apply to replies.
        {'T', 'T', 70'000, nullptr},
        {'P', 'P', 3, nullptr},
    };
    for (const Case& c : cases) {
        std::string name = std::string(1, char(c.expected)) + " answered " + char(c.command) + " " +
                           std::to_string(c.length);
        if (!c.message) {
            Frame frame;
            EXPECT_EQ(read_outcome(whole_frame(c.command, c.length), "", c.expected, &frame),
                      "no failure")
                << name;
            EXPECT_EQ(frame.command, c.command) << name;
            EXPECT_EQ(frame.payload.size(), c.length) << name;
        } else {
            // As with requests, a bad reply must be refused from its header, before any payload is
            // awaited.
            Bytes header = frame_header(kProfile.network, 1, c.command, c.length);
            EXPECT_EQ(read_outcome(header, "", c.expected), c.message) << name;
        }
    }
}

TEST(FrameWire, ErrorReplyCarriesTheRemoteTextUnchanged) {
    std::string longest(300, 'x');
    // Index 255 is the last byte that survives the cut to 256, so the y proves that the text is
    // shortened from the end and not one byte too early.
    longest[255] = 'y';
    Bytes payload = error_reply_payload(longest);
    // Fatal on mismatch, because the next line calls back(), which is undefined on an empty
    // payload.
    ASSERT_EQ(payload.size(), kMaxErrorTextBytes);
    EXPECT_EQ(payload.back(), 'y');
    EXPECT_EQ(error_reply_payload("locator count"),
              Bytes(as_bytes("locator count").begin(), as_bytes("locator count").end()));

    ConnectedPair pair = timed_pair();
    write_frame(pair.server, kErrorReply, payload);
    Frame reply = read_frame(pair.client, "", 3, kPoolRequest);
    // read_frame hands an error reply back as an ordinary frame; reply_payload is the step that
    // throws, with the remote text as its message.
    EXPECT_EQ(failure_of([&] { reply_payload(reply); }), std::string(255, 'x') + "y");
    // The empty string still means that something was thrown; a normal return would give "no
    // failure".
    EXPECT_EQ(failure_of([] { reply_payload(Frame{'E', {}}); }), "");
    EXPECT_EQ(reply_payload(Frame{'P', {7}}), Bytes{7});
}

TEST(FrameWire, PayloadArrivingInPiecesIsAssembled) {
    ConnectedPair pair = timed_pair();
    Bytes frame = whole_frame(kTransactionRequest, 40);
    // One byte every 2 ms makes each receive likely to return only part of what was asked for, in
    // the header as well as the payload. A 40-byte payload takes a little over 80 ms, far below
    // the 1,500 ms time-out.
    std::thread trickle([&] {
        for (std::uint8_t byte : frame) {
            send_raw(pair.client, Bytes{byte});
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    Frame read = read_request(pair.server, kPeerCommands);
    trickle.join();
    EXPECT_EQ(read.payload, Bytes(40, 0x5a));
}

TEST(FrameWire, ClosedConnectionsFailTheTransfer) {
    ConnectedPair mid_payload = timed_pair();
    Bytes frame = whole_frame(kTransactionRequest, 100);
    // The header still promises 100 payload bytes, but only 50 are sent before the close. A
    // partial payload must end in an error, not in a short frame.
    frame.resize(frame.size() - 50);
    send_raw(mid_payload.client, frame);
    mid_payload.client.close();
    EXPECT_EQ(failure_of([&] { read_request(mid_payload.server, kPeerCommands); }),
              "network closed or timed out");

    // Writing to a peer that has gone fails the same way and never stops the process.
    ConnectedPair gone = timed_pair();
    gone.server.close();
    // A small write can still succeed after the other end has closed, because the system merely
    // buffers it. A payload of maximum size keeps the transfer going long enough for the failure
    // to surface.
    EXPECT_EQ(
        failure_of([&] { write_frame(gone.client, kBlocksRequest, Bytes(kMaxPayloadBytes)); }),
        "network closed or timed out");
}

TEST(FrameDeadline, PassedDeadlineStopsTransfersButNotEmptyOnes) {
    ConnectedPair pair = timed_pair();
    // One nanosecond is enough: steady_clock does not run backwards, so any later reading is past
    // this point.
    Deadline past = std::chrono::steady_clock::now() - std::chrono::nanoseconds(1);
    Bytes buffer(4);
    // No data is waiting, so a receive that tried the socket before the clock would end with the
    // time-out message instead. The send has free buffer space and would succeed if the deadline
    // were not checked first.
    EXPECT_EQ(
        failure_of([&] { transfer_all(pair.server, buffer, Direction::receive, past, false); }),
        "network transfer deadline");
    EXPECT_EQ(failure_of([&] { transfer_all(pair.client, buffer, Direction::send, past, false); }),
              "network transfer deadline");
    // No socket at all: an empty buffer must not touch it.
    platform::Socket none;
    Bytes empty;
    EXPECT_EQ(failure_of([&] { transfer_all(none, empty, Direction::receive, past, true); }),
              "no failure");
}

TEST(FrameDeadline, TricklingPeerMeetsTheWholeTransferDeadline) {
    ConnectedPair pair = timed_pair();
    std::atomic<bool> stop{false};
    // Each byte comes well inside the socket time-out, so only the overall deadline can end
    // the transfer: the buffer would need a thousand bytes.
    std::thread trickle([&] {
        // The loop ends by the flag or when send_some reports that nothing was sent, so the join
        // below cannot wait on it for ever.
        while (!stop) {
            if (pair.client.send_some(Bytes{1}) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    Bytes buffer(1000);
    // At 20 ms a byte, about ten of the 1,000 bytes arrive within 200 ms; the full buffer would
    // take some 20 seconds.
    Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    std::string outcome =
        failure_of([&] { transfer_all(pair.server, buffer, Direction::receive, deadline, false); });
    // The outcome is stored first so the thread is stopped and joined before it is judged.
    // Destroying a std::thread that is still joinable would end the process.
    stop = true;
    trickle.join();
    EXPECT_EQ(outcome, "network transfer deadline");
}

TEST(FrameDeadline, BoundedReceiveSetsItsOwnTimeOutOnASilentPeer) {
    // No socket time-outs at all: only the bounded mode's own time-out can end the wait.
    ConnectedPair pair = connected_pair();
    test::SilentPeer silent(pair.client, Bytes(4, 1));
    Bytes buffer(4);
    Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // The message tells which limit struck: the wait on the socket itself ended, not the deadline
    // check between receives. Those four bytes would fill the buffer, so the test passes only if
    // they have not all arrived by then.
    EXPECT_EQ(
        failure_of([&] { transfer_all(pair.server, buffer, Direction::receive, deadline, true); }),
        "network closed or timed out");
}

TEST(FrameDeadline, ReadsLongerThanTheDefaultAreBounded) {
    ConnectedPair pair = connected_pair();
    test::SilentPeer silent(pair.client, whole_frame(kStatusRequest, 0));
    // The sockets have no time-outs of their own, so read_frame must bound the wait itself when
    // asked for four seconds; otherwise the receive could block indefinitely. The frame given to
    // the silent peer would be a valid answer, so only its absence can cause the failure.
    EXPECT_EQ(failure_of([&] { read_frame(pair.server, "", 4, kStatusRequest); }),
              "network closed or timed out");
}

TEST(FrameDeadline, SilentClientMeetsTheSocketTimeOutBeforeTheReadDeadline) {
    ConnectedPair pair = timed_pair();
    test::SilentPeer silent(pair.client, whole_frame(kPoolRequest, 0));
    // With the 1,500 ms socket time-out in place, that wait gives up first, hence this message and
    // not "network transfer deadline".
    EXPECT_EQ(failure_of([&] { read_request(pair.server, kPeerCommands); }),
              "network closed or timed out");
}

}  // namespace
}  // namespace vorn::net
