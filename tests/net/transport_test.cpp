/*
 * Exercises connecting, listening, accepting and whole request/reply exchanges over real TCP
 * sockets on loopback addresses. For an exchange, a test starts a one-connection server whose
 * worker thread runs a handler, while the test thread sends the request to that server's port.
 * Failures are compared by message: failure_of turns what a call throws into text, and gives "no
 * failure" when nothing is thrown. The last test opens no socket, because the choice of reply wait
 * depends on its arguments alone.
 */
#include "net/transport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "net/frame.hpp"
#include "net/frame_format.hpp"
#include "tests/net/loopback.hpp"
#include "tests/support/failure.hpp"

namespace vorn::net {
namespace {

using namespace frame_format;
using test::accept_one;
using test::failure_of;
using test::kLoopback;
using test::loopback_listener;
using test::port_of;

Bytes text_bytes(std::string_view text) {
    ByteSpan bytes = as_bytes(text);
    return Bytes(bytes.begin(), bytes.end());
}

// A node stand-in that serves one connection on 127.0.0.1 with `serve`, then stops.
class OneShotServer {
public:
    // The listener exists before the worker starts, so a client can connect as soon as the
    // constructor returns, even if the worker has not reached its accept yet.
    explicit OneShotServer(std::function<void(platform::Socket&)> serve)
        : listener_(loopback_listener()),
          port_(port_of(listener_)),
          worker_([this, serve = std::move(serve)] {
              platform::Socket connection = accept_one(listener_);
              // Bounds the handler's reads and writes, so a silent client cannot hold up the join
              // in the destructor.
              set_socket_timeouts(connection);
              // An exception that left the thread function would terminate the whole test program,
              // so the expected failure type is caught here.
              try {
                  serve(connection);
              } catch (const Invalid&) {
                  // The client's outcome is what the test checks.
              }
          }) {}
    // Waits for the handler to finish, so whatever it uses must outlive this object. Destroying a
    // std::thread that is still joinable would terminate the process.
    ~OneShotServer() { worker_.join(); }

    std::uint16_t port() const { return port_; }
    Endpoint endpoint() const { return {"127.0.0.1", port_, false}; }

private:
    // Members are initialised in declaration order: the port is read from the listener, and the
    // worker uses the listener from another thread, so the worker must stay last.
    platform::Socket listener_;
    std::uint16_t port_;
    std::thread worker_;
};

// Answers one request read on the peer endpoint with the given reply frame.
std::function<void(platform::Socket&)> answer(std::uint8_t command, Bytes payload) {
    // Captured by copy, because the returned function runs after these parameters are gone.
    return [command, payload](platform::Socket& connection) {
        // If the request is refused here, the exception ends the handler and no reply is written.
        read_request(connection, kPeerCommands);
        write_frame(connection, command, payload);
    };
}

// The listener is closed on return, which leaves a port number that was held here a moment ago and
// no longer has a listener.
std::uint16_t unused_port() {
    platform::Socket listener = loopback_listener();
    return port_of(listener);
}

TEST(Transport, ConnectFailsFastWhereNothingListens) {
    platform::Socket socket = platform::Socket::open_tcp();
    EXPECT_EQ(failure_of([&] {
                  connect_with_deadline(socket, {kLoopback, unused_port()});
              }),
              "peer connection failed");
}

TEST(Transport, ConnectGivesUpAfterItsDeadlineWhenSynsAreDropped) {
    // A listener whose accept queue is full drops further connection attempts unanswered,
    // like an address that swallows packets.
    platform::Socket listener = platform::Socket::open_tcp();
    ASSERT_TRUE(listener.bind({kLoopback, 0}));
    // The smallest backlog, so that a few unaccepted connections are enough to fill the queue.
    ASSERT_TRUE(listener.listen(0));
    std::vector<platform::Socket> queued;
    std::string outcome = "no failure";
    // How many connections fit a zero backlog is up to the system, so the loop goes on until one
    // attempt fails, eight at most.
    for (int attempt = 0; attempt < 8 && outcome == "no failure"; ++attempt) {
        // Kept in the vector so that earlier connections stay open and go on occupying the queue.
        queued.push_back(platform::Socket::open_tcp());
        outcome = failure_of([&] {
            connect_with_deadline(queued.back(), {kLoopback, port_of(listener)});
        });
    }
    EXPECT_EQ(outcome, "peer connect deadline");
}

TEST(Transport, ListenerFailuresInOrder) {
    // A default-constructed socket was never opened, so the first check fails before the address
    // is looked at.
    platform::Socket none;
    EXPECT_EQ(failure_of([&] { open_listener(none, 0, "127.0.0.1"); }), "listen socket");
    platform::Socket named = platform::Socket::open_tcp();
    // The socket is good this time, but a host name is not a numeric address, so the failure comes
    // one step later.
    EXPECT_EQ(failure_of([&] { open_listener(named, 0, "localhost"); }), "listen IPv4");

    // Nobody else may bind an address a listener holds.
    platform::Socket first = loopback_listener();
    platform::Socket second = platform::Socket::open_tcp();
    EXPECT_EQ(failure_of([&] { open_listener(second, port_of(first), "127.0.0.1"); }),
              "listen bind");
}

TEST(Transport, AcceptReportsTheSourceAddress) {
    platform::Socket listener = loopback_listener();
    platform::Socket client = platform::Socket::open_tcp();
    ASSERT_TRUE(client.bind({0x7f000002, 0}));
    connect_with_deadline(client, {kLoopback, port_of(listener)});
    std::optional<platform::Socket::Accepted> accepted = listener.accept();
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(format_ipv4(accepted->source.address), "127.0.0.2");
    EXPECT_EQ(accepted->source.port, port_of(client));

    // The only connection has been accepted, so nothing is pending. A zero time-out makes this a
    // poll, and a wait that ends with nothing ready still yields one flag per socket.
    auto readable = platform::wait_readable(std::vector<const platform::Socket*>{&listener},
                                            std::chrono::milliseconds(0));
    ASSERT_TRUE(readable.has_value());
    EXPECT_EQ(*readable, std::vector<bool>{false});
}

TEST(Transport, RequestReturnsTheReplyOrTheRemoteFailure) {
    {
        OneShotServer server(answer(kStatusRequest, text_bytes("height=7")));
        EXPECT_EQ(request(server.endpoint(), kStatusRequest, {}), text_bytes("height=7"));
    }
    {
        // An error reply is not returned as data: its text becomes the message of the failure
        // thrown on the client's side.
        OneShotServer server(answer(kErrorReply, error_reply_payload("no common genesis")));
        EXPECT_EQ(failure_of([&] { request(server.endpoint(), kBlocksRequest, Bytes(4)); }),
                  "no common genesis");
    }
    {
        // A well-formed reply whose command is neither the one asked for nor an error.
        OneShotServer server(answer(kTransactionRequest, {}));
        EXPECT_EQ(failure_of([&] { request(server.endpoint(), kPoolRequest, {}); }),
                  "response command mismatch");
    }
    {
        // The server's own read refuses the request and answers as the node would.
        OneShotServer server([](platform::Socket& connection) {
            // failure_of keeps the exception inside the handler, so the handler can go on and send
            // its text back.
            std::string message = failure_of([&] { read_request(connection, kPeerCommands); });
            write_frame(connection, kErrorReply, error_reply_payload(message));
        });
        EXPECT_EQ(failure_of([&] { local_request(server.port(), kBlocksRequest, Bytes(4'228)); }),
                  "request length invalid for command");
    }
}

TEST(Transport, RequestChecksTheDestinationBeforeConnecting) {
    EXPECT_EQ(failure_of([] {
                  request({"8.8.8.8", 9000, false}, kStatusRequest, {});
              }),
              "only loopback or RFC1918 private IPv4 allowed unless --internet-test is enabled");
    EXPECT_EQ(failure_of([] {
                  request({"localhost", 9000, false}, kStatusRequest, {});
              }),
              "numeric IPv4 address required");
    // Nothing listens there, so a connect attempt would have failed differently.
    EXPECT_EQ(failure_of([] {
                  request({"127.0.0.2", unused_port(), false}, kMineRequest, {});
              }),
              "mining control is loopback-only");
    EXPECT_EQ(failure_of([] {
                  request({"127.0.0.1", unused_port(), false}, kMineRequest, {});
              }),
              "peer connection failed");
}

TEST(Transport, MineReplyFailuresBecomeTheUnavailableNotice) {
    {
        // The handler returns without writing, so the connection closes with no reply.
        OneShotServer server(
            [](platform::Socket& connection) { read_request(connection, kControlCommands); });
        EXPECT_EQ(failure_of([&] { local_request(server.port(), kMineRequest, Bytes(108)); }),
                  kMiningResponseUnavailable);
    }
    {
        OneShotServer server([](platform::Socket& connection) {
            read_request(connection, kControlCommands);
            // The command matches, but a payload of 2,049 bytes is not accepted as a mining reply,
            // and that failure is replaced by the same notice.
            write_frame(connection, kMineRequest, Bytes(2'049));
        });
        EXPECT_EQ(failure_of([&] { local_request(server.port(), kMineRequest, Bytes(108)); }),
                  kMiningResponseUnavailable);
    }
    {
        // A refusal the node chose to send is not a lost reply: its text reaches the user.
        OneShotServer server([](platform::Socket& connection) {
            read_request(connection, kControlCommands);
            write_frame(connection, kErrorReply, error_reply_payload("mining disabled"));
        });
        EXPECT_EQ(failure_of([&] { local_request(server.port(), kMineRequest, Bytes(108)); }),
                  "mining disabled");
    }
}

TEST(Transport, MineReplyIsAwaitedPastTheOrdinaryTimeOuts) {
    // Later than both the 1,500 ms socket time-out and the 3-second read deadline.
    OneShotServer server([](platform::Socket& connection) {
        read_request(connection, kControlCommands);
        // 3,500 ms exceeds both limits yet stays far below the 120 seconds that reply_wait gives a
        // mining request.
        std::this_thread::sleep_for(std::chrono::milliseconds(3'500));
        write_frame(connection, kMineRequest, text_bytes("mined"));
    });
    EXPECT_EQ(local_request(server.port(), kMineRequest, Bytes(108)), text_bytes("mined"));
}

TEST(Transport, ReplyWaitDependsOnCommandAndOnionLane) {
    using std::chrono::milliseconds;
    Endpoint lane{"127.0.0.1", 19024, false};
    Endpoint not_lane{"127.0.0.1", 19023, false};
    Endpoint lane_written_differently{"127.000.0.1", 19024, false};
    // The two longer waits hold one span twice, in seconds and in milliseconds; the ordinary one
    // leaves the second value empty.
    ReplyWait ordinary{3, std::nullopt};
    ReplyWait onion{90, milliseconds(90'000)};
    ReplyWait mine{120, milliseconds(120'000)};

    // The long onion wait needs both a lane endpoint and the flag in the third argument; either
    // one alone gives the ordinary wait.
    EXPECT_EQ(reply_wait(lane, kStatusRequest, false), ordinary);
    EXPECT_EQ(reply_wait(lane, kStatusRequest, true), onion);
    EXPECT_EQ(reply_wait(lane, kBlocksRequest, true), onion);
    EXPECT_EQ(reply_wait(not_lane, kStatusRequest, true), ordinary);
    EXPECT_EQ(reply_wait(lane_written_differently, kStatusRequest, true), ordinary);
    EXPECT_EQ(reply_wait(not_lane, kMineRequest, false), mine);
    // Mining is decided before the lane: 120 seconds here, not 90.
    EXPECT_EQ(reply_wait(lane, kMineRequest, true), mine);
    for (std::uint16_t port : {19022, 19024, 19026, 19028}) {
        EXPECT_TRUE(is_onion_lane({"127.0.0.1", port, false})) << port;
    }
    // A lane port on another loopback address is not a lane.
    EXPECT_FALSE(is_onion_lane({"127.0.0.2", 19022, false}));
}

}  // namespace
}  // namespace vorn::net
