#include "node/serve_loop.hpp"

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
#include "node/loop_task.hpp"
#include "node/mempool.hpp"
#include "node/miner.hpp"
#include "node/peer_sync.hpp"
#include "node/shutdown.hpp"
#include "platform/stop_signals.hpp"
#include "platform/wakeup.hpp"

namespace vorn {

namespace {

constexpr std::chrono::milliseconds kListenerWait{100};
constexpr std::int64_t kSchedulingInterval = 500'000'000;  // nanoseconds

// One accepted connection: one request, one reply, then it is closed.
struct InboundConnection {
    // Held by pointer: the tasks use the socket while the record may move in the list.
    std::unique_ptr<platform::Socket> socket;
    net::Listener listener;
    std::uint32_t source;
    LoopTask<net::Frame> request_task;
    LoopTask<void> reply_task;
};

std::vector<net::ActiveConnection> active_connections(
    const std::list<InboundConnection>& connections) {
    std::vector<net::ActiveConnection> active;
    for (const InboundConnection& connection : connections) {
        active.push_back(net::ActiveConnection{connection.listener, connection.source,
                                               connection.reply_task.started()});
    }
    return active;
}

// The reply to one request; a failure becomes an E reply carrying its message, except the
// failures that must stop the node, which propagate.
net::Frame handle_request(Node& node, ServeContext& context, InboundConnection& connection) {
    try {
        net::Frame request = connection.request_task.take();
        const bool from_control = connection.listener == net::Listener::control;
        Bytes payload = from_control
                            ? net::open_control_request(context.control, request.command,
                                                        request.payload, net::wall_clock_seconds())
                            : std::move(request.payload);
        Bytes reply = dispatch_request(node, request.command, payload,
                                       RequestSource{from_control, connection.source},
                                       monotonic_nanoseconds(), net::wall_clock_seconds());
        return net::Frame{request.command, std::move(reply)};
    } catch (const Fatal&) {
        throw;
    } catch (const std::exception& failure) {
        return net::Frame{net::frame_format::kErrorReply, net::error_reply_payload(failure.what())};
    }
}

struct ListenerSlot {
    platform::Socket* socket;
    net::Listener kind;
};

// The listeners this pass waits on and accepts from, control first. A listener whose
// admission is deferred stays out of the wait, where its pending connection would end every
// wait at once; the reply write it waits for signals the wakeup when it ends.
std::vector<ListenerSlot> listeners_taking_connections(
    ServeContext& context, const std::list<InboundConnection>& connections) {
    std::vector<net::ActiveConnection> active = active_connections(connections);
    std::vector<ListenerSlot> listeners;
    for (ListenerSlot listener : {ListenerSlot{&context.control_listener, net::Listener::control},
                                  ListenerSlot{&context.peer_listener, net::Listener::peer}}) {
        if (!net::admission_deferred(listener.kind, active)) listeners.push_back(listener);
    }
    return listeners;
}

void accept_from(ListenerSlot listener, ServeContext& context,
                 std::list<InboundConnection>& connections, platform::Wakeup& wakeup) {
    std::optional<platform::Socket::Accepted> accepted = listener.socket->accept();
    if (!accepted || !accepted->socket.valid()) return;
    const net::Listener kind = listener.kind;
    if (!net::admit_inbound(context.admission, kind, accepted->source.address,
                            active_connections(connections))) {
        return;
    }

    InboundConnection connection{std::make_unique<platform::Socket>(std::move(accepted->socket)),
                                 kind,
                                 accepted->source.address,
                                 {},
                                 {}};
    platform::Socket* socket = connection.socket.get();
    std::string_view commands = kind == net::Listener::control ? net::frame_format::kControlCommands
                                                               : net::frame_format::kPeerCommands;
    connection.request_task = LoopTask<net::Frame>(
        [socket, commands] {
            net::set_socket_timeouts(*socket);
            return net::read_request(*socket, commands);
        },
        wakeup);
    connections.push_back(std::move(connection));
}

void serve_connections(Node& node, ServeContext& context, std::list<InboundConnection>& connections,
                       platform::Wakeup& wakeup) {
    for (auto it = connections.begin(); it != connections.end();) {
        InboundConnection& connection = *it;
        if (!connection.reply_task.started() && connection.request_task.ready()) {
            net::Frame reply = handle_request(node, context, connection);
            platform::Socket* socket = connection.socket.get();
            connection.reply_task = LoopTask<void>(
                [socket, reply = std::move(reply)] {
                    net::set_socket_timeouts(*socket);
                    net::write_frame(*socket, reply.command, reply.payload);
                },
                wakeup);
            ++it;
        } else if (connection.reply_task.ready()) {
            try {
                connection.reply_task.take();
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
    // Declared before the connections so that it outlives their tasks, which signal it.
    platform::Wakeup wakeup;
    require(wakeup.valid(), "loop wakeup");
    std::list<InboundConnection> connections;
    ExchangeTasks exchanges;
    // Checks the signatures of a pool that waits for them, so the loop goes on answering.
    LoopTask<std::uint64_t> pool_check;
    std::int64_t next_scheduling = monotonic_nanoseconds();
    ModeFilePoller mode_file(context.options.mining_mode_file, monotonic_nanoseconds());
    while (true) {
        if (platform::stop_requested()) throw ShutdownRequested();
        mode_file.poll_when_due(node, monotonic_nanoseconds());
        std::vector<ListenerSlot> listeners = listeners_taking_connections(context, connections);
        std::vector<const platform::Socket*> sockets;
        for (const ListenerSlot& listener : listeners) sockets.push_back(listener.socket);
        std::optional<std::vector<bool>> readable =
            platform::wait_readable(sockets, wakeup, kListenerWait);
        require(readable.has_value(), "socket select");
        // Cleared before any task is looked at: one that finishes after this point signals
        // again, so no finished task ever waits for the next time-out.
        wakeup.clear();
        for (std::size_t index = 0; index < listeners.size(); ++index) {
            if ((*readable)[index]) accept_from(listeners[index], context, connections, wakeup);
        }
        serve_connections(node, context, connections, wakeup);
        check_waiting_pool(node, pool_check, wakeup, monotonic_nanoseconds());
        collect_finished_exchanges(node, exchanges, wakeup, monotonic_nanoseconds(),
                                   net::wall_clock_seconds());
        if (node.peers.store) sync_known_peers_with_store(node.peers, exchanges);
        mining_tick(node, monotonic_nanoseconds(), net::wall_clock_seconds(), std::cerr);
        if (monotonic_nanoseconds() >= next_scheduling) {
            start_due_exchanges(node, exchanges, wakeup, monotonic_nanoseconds());
            next_scheduling = monotonic_nanoseconds() + kSchedulingInterval;
        }
        release_memory(node, monotonic_nanoseconds());
    }
}

}  // namespace vorn
