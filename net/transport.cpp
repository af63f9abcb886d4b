/*
 * Runs single request and reply exchanges over blocking TCP sockets and prepares the sockets that
 * listen for them. A request sets its time-outs, passes the address policy, connects under a
 * deadline and writes one frame; only then is the wait for the reply chosen, from the command, the
 * endpoint and the process-wide onion flag. Each step goes through require, so the first failure
 * ends the exchange with its own message.
 */
#include "net/transport.hpp"

#include <atomic>

#include "core/errors.hpp"
#include "net/frame.hpp"
#include "net/frame_format.hpp"

namespace vorn::net {

namespace {

// Written once before any worker task exists; atomic so that later reads from worker
// threads need no further reasoning.
std::atomic<bool> onion_mode_flag{false};

constexpr std::uint32_t kMineReplySeconds = 120;
constexpr std::uint32_t kOnionReplySeconds = 90;

}  // namespace

void set_socket_timeouts(platform::Socket& socket) {
    require(socket.set_receive_timeout(kSocketTimeout), "receive timeout");
    require(socket.set_send_timeout(kSocketTimeout), "send timeout");
}

// The socket is switched to nonblocking mode only for the connect, so that the wait can be bounded
// by kConnectDeadline rather than by the system's own connect time-out.
void connect_with_deadline(platform::Socket& socket, platform::Ipv4Endpoint destination) {
    require(socket.set_blocking(false), "connect nonblocking mode");
    platform::ConnectStart start = socket.start_connect(destination);
    require(start != platform::ConnectStart::failed, "peer connection failed");
    if (start == platform::ConnectStart::in_progress) {
        require(socket.wait_writable(kConnectDeadline) == platform::Readiness::ready,
                "peer connect deadline");
        // Writable only means that the attempt has ended: a refused connection wakes the wait too,
        // and the pending error tells the two apart.
        require(socket.pending_error_clear(), "peer connection failed");
    }
    // The send and receive time-outs act on blocking calls only, so the frame transfer that
    // follows depends on this.
    require(socket.set_blocking(true), "restore socket mode");
}

void open_listener(platform::Socket& socket, std::uint16_t port, std::string_view host) {
    require(socket.valid(), "listen socket");
    // Must come before bind, because whether an address may be shared is settled when it is bound.
    require(socket.forbid_address_sharing(), "exclusive listener socket");
    std::optional<std::uint32_t> address = platform::parse_ipv4(host);
    require(address.has_value(), "listen IPv4");
    require(socket.bind({*address, port}), "listen bind");
    require(socket.listen(kListenBacklog), "listen backlog");
}

void enable_onion_mode() {
    onion_mode_flag.store(true);
}

bool onion_mode() {
    return onion_mode_flag.load();
}

bool is_onion_lane(const Endpoint& endpoint) {
    return endpoint.host == "127.0.0.1" && (endpoint.port == 19022 || endpoint.port == 19024 ||
                                            endpoint.port == 19026 || endpoint.port == 19028);
}

ReplyWait reply_wait(const Endpoint& endpoint, std::uint8_t command, bool onion) {
    using std::chrono::milliseconds;
    // Tested before the lanes, so a mine request to port 19022 in onion mode waits 120 seconds,
    // not 90.
    if (command == frame_format::kMineRequest) {
        // Mining a batch of blocks happens before the node answers.
        return {kMineReplySeconds, milliseconds(kMineReplySeconds * 1000)};
    }
    if (onion && is_onion_lane(endpoint)) {
        // An onion circuit adds its own round trips on top of the node's answer.
        return {kOnionReplySeconds, milliseconds(kOnionReplySeconds * 1000)};
    }
    return {frame_format::kDefaultDeadlineSeconds, std::nullopt};
}

Bytes request(const Endpoint& endpoint, std::uint8_t command, ByteSpan payload) {
    platform::Socket socket = platform::Socket::open_tcp();
    require(socket.valid(), "client socket");
    set_socket_timeouts(socket);
    // The host text returned by the policy check, not the caller's, is what the loopback rule
    // tests and the connection uses. Both checks come before the connect, so a refused host is
    // never contacted.
    std::string host = check_ipv4_policy(endpoint.host, endpoint.public_ok);
    bool mining = command == frame_format::kMineRequest;
    require(!mining || host == "127.0.0.1", "mining control is loopback-only");

    connect_with_deadline(socket, {ipv4_address(host), endpoint.port});
    write_frame(socket, command, payload);

    ReplyWait wait = reply_wait(endpoint, command, onion_mode());
    // Replaces the 1,500 ms receive time-out set above, which would otherwise end a slow reply
    // long before its deadline; the send time-out stays as it was.
    if (wait.receive_timeout) {
        require(socket.set_receive_timeout(*wait.receive_timeout), "local mining response timeout");
    }
    Frame reply;
    try {
        reply = read_frame(socket, {}, wait.seconds, command);
    } catch (const Invalid&) {
        // Covers only the reading of the reply. A failed connect or write keeps its own message,
        // and so does whatever reply_payload throws, since it runs after this block.
        if (mining) throw Invalid(kMiningResponseUnavailable);
        throw;
    }
    return reply_payload(std::move(reply));
}

Bytes local_request(std::uint16_t port, std::uint8_t command, ByteSpan payload) {
    return request(Endpoint{"127.0.0.1", port, false}, command, payload);
}

}  // namespace vorn::net
