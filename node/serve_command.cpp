#include "node/serve_command.hpp"

#include <iostream>

#include "core/errors.hpp"
#include "core/network_profile.hpp"
#include "net/transport.hpp"
#include "node/clock.hpp"
#include "node/mining.hpp"
#include "node/mining_mode.hpp"
#include "node/serve_loop.hpp"
#include "node/shutdown.hpp"
#include "platform/stop_signals.hpp"
#include "storage/database_lock.hpp"

namespace vorn {

namespace {

platform::Socket listen_on(std::uint16_t port, std::string_view host) {
    platform::Socket socket = platform::Socket::open_tcp();
    net::open_listener(socket, port, host);
    return socket;
}

void print_banner(const ServeOptions& options) {
    std::cout << "VORN " << kProfile.build_version << " " << kProfile.name << " P2P "
              << options.bind_host << ":" << options.p2p_port
              << " control 127.0.0.1:" << options.control_port
              << (options.public_network ? " public transport" : " private interface transport")
              << (options.discovery ? " discovery on" : " discovery off") << std::endl;
}

}  // namespace

void run_serve(const std::vector<std::string>& arguments) {
    ServeOptions options = parse_serve_options(arguments);
    if (options.onion_adapter) net::enable_onion_mode();
    // Peer discovery is not part of this node yet; refusing it is better than a node that
    // silently does without.
    require(!options.discovery, "peer discovery is not available in this build");
    // Before any thread exists, so that every later one leaves the signals to the watcher.
    platform::watch_stop_signals();

    DatabaseLock lock = acquire_database_lock(options.chain_path);
    net::ControlSecret secret =
        net::load_control_secret(net::control_file_path(options.chain_path), true);
    Node node = start_node(options.chain_path, monotonic_nanoseconds());
    set_mining_mode(node, options.mining_mode, monotonic_nanoseconds());
    if (options.mine_payout) {
        start_automatic_mining(node, *options.mine_payout, options.mine_count,
                               monotonic_nanoseconds());
    }

    ServeContext context{
        options,
        net::AdmissionPolicy{options.public_network, options.discovery, options.peers,
                             options.bind_host, options.p2p_port, options.scope},
        net::ControlContext(std::move(secret)),
        listen_on(options.p2p_port, options.bind_host),
        listen_on(options.control_port, "127.0.0.1"),
        {},
        net::MeshSettings{options.bind_host == "127.0.0.1" && !options.discovery &&
                              !options.onion_adapter && !options.public_network,
                          options.p2p_port, options.control_port},
    };
    for (const net::Endpoint& peer : options.peers) context.known_peers.try_emplace(peer);
    print_banner(options);
    try {
        serve_forever(node, context);
    } catch (const ShutdownRequested&) {
        // Mined blocks were persisted as they were accepted; what remains is to stop the
        // workers before the files are let go.
        stop_mining(node);
        persist_state(node);
    }
}

}  // namespace vorn
