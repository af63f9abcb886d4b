#include "node/serve_loop.hpp"

#include <future>
#include <iostream>
#include <list>
#include <memory>
#include <string>

#include "core/errors.hpp"
#include "net/frame.hpp"
#include "net/frame_format.hpp"
#include "net/transport.hpp"
#include "node/clock.hpp"
#include "node/dispatch.hpp"
#include "node/mining.hpp"
#include "node/shutdown.hpp"
#include "platform/stop_signals.hpp"

namespace vorn {

namespace {

constexpr std::chrono::milliseconds kListenerWait{100};

// One accepted connection: one request, one reply, then it is closed.
struct InboundConnection {
    // Held by pointer: the tasks use the socket while the record may move in the list.
    std::unique_ptr<platform::Socket> socket;
    net::Listener listener;
    std::uint32_t source;
    std::future<net::Frame> request_task;
    std::future<void> reply_task;
};

template <typename T>
bool is_ready(const std::future<T>& task) {
    return task.valid() && task.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::string status_suffix(const ServeContext& context) {
    return " peer_known=" + std::to_string(context.known_peers.size()) +
           " peer_verified=0 peer_discovery=" + (context.options.discovery ? "on" : "off");
}

// The reply to one request; a failure becomes an E reply carrying its message, except the
// failures that must stop the node, which propagate.
net::Frame handle_request(Node& node, ServeContext& context, InboundConnection& connection) {
    try {
        net::Frame request = connection.request_task.get();
        const bool from_control = connection.listener == net::Listener::control;
        if (request.command == net::frame_format::kDiscoveryRequest) {
            // This node never runs with discovery on yet.
            throw Invalid("peer discovery disabled");
        }
        if (request.command == net::frame_format::kPortAnnouncement) {
            return net::Frame{
                request.command,
                net::answer_port_announcement(context.known_peers, context.mesh, request.payload)};
        }
        Bytes payload = from_control
                            ? net::open_control_request(context.control, request.command,
                                                        request.payload, net::control_clock())
                            : std::move(request.payload);
        Bytes reply = dispatch_request(node, request.command, payload, from_control,
                                       monotonic_nanoseconds(), net::control_clock());
        if (!from_control && request.command == net::frame_format::kStatusRequest) {
            std::string suffix = status_suffix(context);
            reply.insert(reply.end(), suffix.begin(), suffix.end());
        }
        return net::Frame{request.command, std::move(reply)};
    } catch (const FatalStorage&) {
        throw;
    } catch (const std::exception& failure) {
        return net::Frame{net::frame_format::kErrorReply, net::error_reply_payload(failure.what())};
    }
}

void accept_from(platform::Socket& listener, net::Listener kind, ServeContext& context,
                 std::list<InboundConnection>& connections) {
    std::optional<platform::Socket::Accepted> accepted = listener.accept();
    if (!accepted || !accepted->socket.valid()) return;
    std::vector<net::ActiveConnection> active;
    for (const InboundConnection& connection : connections) {
        active.push_back(net::ActiveConnection{connection.listener, connection.source});
    }
    if (!net::admit_inbound(context.admission, kind, accepted->source.address, active)) return;

    InboundConnection connection{std::make_unique<platform::Socket>(std::move(accepted->socket)),
                                 kind,
                                 accepted->source.address,
                                 {},
                                 {}};
    platform::Socket* socket = connection.socket.get();
    std::string_view commands = kind == net::Listener::control ? net::frame_format::kControlCommands
                                                               : net::frame_format::kPeerCommands;
    connection.request_task = std::async(std::launch::async, [socket, commands] {
        net::set_socket_timeouts(*socket);
        return net::read_request(*socket, commands);
    });
    connections.push_back(std::move(connection));
}

void serve_connections(Node& node, ServeContext& context,
                       std::list<InboundConnection>& connections) {
    for (auto it = connections.begin(); it != connections.end();) {
        InboundConnection& connection = *it;
        if (!connection.reply_task.valid() && is_ready(connection.request_task)) {
            net::Frame reply = handle_request(node, context, connection);
            platform::Socket* socket = connection.socket.get();
            connection.reply_task =
                std::async(std::launch::async, [socket, reply = std::move(reply)] {
                    net::set_socket_timeouts(*socket);
                    net::write_frame(*socket, reply.command, reply.payload);
                });
            ++it;
        } else if (is_ready(connection.reply_task)) {
            try {
                connection.reply_task.get();
            } catch (const std::exception&) {
                // The requester went away; nothing is owed to it.
            }
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

void serve_forever(Node& node, ServeContext& context) {
    std::list<InboundConnection> connections;
    const platform::Socket* listeners[] = {&context.control_listener, &context.peer_listener};
    ModeFilePoller mode_file(context.options.mining_mode_file, monotonic_nanoseconds());
    while (true) {
        if (platform::stop_requested()) throw ShutdownRequested();
        mode_file.poll_when_due(node, monotonic_nanoseconds());
        std::optional<std::vector<bool>> readable =
            platform::wait_readable(listeners, kListenerWait);
        require(readable.has_value(), "socket select");
        if ((*readable)[0]) {
            accept_from(context.control_listener, net::Listener::control, context, connections);
        }
        if ((*readable)[1]) {
            accept_from(context.peer_listener, net::Listener::peer, context, connections);
        }
        serve_connections(node, context, connections);
        mining_tick(node, monotonic_nanoseconds(), net::control_clock(), std::cerr);
    }
}

}  // namespace vorn
