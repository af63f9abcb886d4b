#include "node/serve_command.hpp"

#include <iostream>
#include <optional>

#include "core/errors.hpp"
#include "core/network_profile.hpp"
#include "net/peer_store.hpp"
#include "net/transport.hpp"
#include "node/clock.hpp"
#include "node/mining_mode.hpp"
#include "node/serve_loop.hpp"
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

// The node's own addresses, which its store never holds and never hands out.
std::vector<net::Endpoint> own_endpoints(const ServeOptions& options) {
    const net::Endpoint& advertised = *options.advertised;
    return {advertised,
            {options.bind_host, options.p2p_port, false},
            {options.bind_host, options.control_port, false},
            {"127.0.0.1", options.p2p_port, false},
            {"127.0.0.1", options.control_port, false},
            {advertised.host, options.control_port, false}};
}

std::optional<net::PeerStore> open_peer_store(const ServeOptions& options) {
    if (!options.discovery) return std::nullopt;
    net::PeerStore store =
        net::PeerStore::open(net::peer_store_path(options.chain_path, options.scope), options.scope,
                             own_endpoints(options));
    for (const net::Endpoint& peer : options.peers) store.add(peer, true);
    return store;
}

}  // namespace

void run_serve(const std::vector<std::string>& arguments) {
    ServeOptions options = parse_serve_options(arguments);
    if (options.onion_adapter) net::enable_onion_mode();
    // Continuous mining is not part of this node yet; refusing it is better than a node that
    // silently does not mine.
    require(!options.mine_payout, "continuous mining is not available in this build");

    DatabaseLock lock = acquire_database_lock(options.chain_path);
    std::optional<net::PeerStore> store = open_peer_store(options);
    net::ControlSecret secret =
        net::load_control_secret(net::control_file_path(options.chain_path), true);
    Node node = start_node(options.chain_path, monotonic_nanoseconds());
    set_mining_mode(node, options.mining_mode, monotonic_nanoseconds());

    ServeContext context{
        options,
        net::AdmissionPolicy{options.public_network, options.discovery, options.peers,
                             options.bind_host, options.p2p_port, options.scope},
        net::ControlContext(std::move(secret)),
        listen_on(options.p2p_port, options.bind_host),
        listen_on(options.control_port, "127.0.0.1"),
        PeerLayer{{},
                  net::MeshSettings{options.bind_host == "127.0.0.1" && !options.discovery &&
                                        !options.onion_adapter && !options.public_network,
                                    options.p2p_port, options.control_port},
                  std::move(store),
                  *options.advertised,
                  0},
    };
    PeerLayer& peers = context.peers;
    for (const net::Endpoint& peer : peers.store ? peers.store->list_all() : options.peers) {
        peers.known.try_emplace(peer);
    }
    print_banner(options);
    serve_forever(node, context);
}

}  // namespace vorn
