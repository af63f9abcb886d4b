#include "node/serve_command.hpp"

#include <iostream>
#include <optional>

#include "core/errors.hpp"
#include "core/network_profile.hpp"
#include "net/peer_store.hpp"
#include "net/transport.hpp"
#include "node/clock.hpp"
#include "node/mempool_file.hpp"
#include "node/miner.hpp"
#include "node/peer_sync.hpp"
#include "node/serve_loop.hpp"
#include "node/shutdown.hpp"
#include "platform/files.hpp"
#include "platform/free_heap.hpp"
#include "platform/stop_signals.hpp"
#include "storage/database_lock.hpp"
#include "storage/journal_files.hpp"
#include "storage/private_file.hpp"
#include "storage/state_store.hpp"

namespace vorn {

namespace {

platform::Socket listen_on(std::uint16_t port, std::string_view host) {
    platform::Socket socket = platform::Socket::open_tcp();
    net::open_listener(socket, port, host);
    return socket;
}

bool exists(const std::string& path) {
    return platform::entry_exists(platform::native_path(path));
}

// The node's own files beside the lock: its chain and the files it keeps next to it, each
// written new or replaced whole.
std::vector<std::string> node_files(const std::string& chain_path) {
    return {chain_path, mempool_file_path(chain_path), net::control_file_path(chain_path)};
}

// The files a start-up may create beside its chain. Those that were not there before it are
// removed again if it fails, so a failed start leaves nothing of its own behind; files that
// were already there are never removed. Made while the lock is held and destroyed before
// it is released, so no other process can be using these names meanwhile.
// Every file this node replaces whole, so may have left a temporary of: its own files and
// the peer store of each discovery scope.
std::vector<std::string> replaced_files(const std::string& chain_path) {
    std::vector<std::string> files = node_files(chain_path);
    for (net::DiscoveryScope scope : {net::DiscoveryScope::loopback, net::DiscoveryScope::lan,
                                      net::DiscoveryScope::public_network}) {
        files.push_back(net::peer_store_path(chain_path, scope));
    }
    // The chain's continuation files, and the next one, which may have been in the making.
    const std::uint32_t journal_files = journal_file_count(chain_path);
    for (std::uint32_t sequence = 2; sequence <= journal_files + 1; ++sequence) {
        files.push_back(journal_file_path(chain_path, sequence));
    }
    return files;
}

class StartupFiles {
public:
    StartupFiles(const std::string& chain_path, bool lock_file_existed) {
        std::vector<std::string> files = node_files(chain_path);
        files.push_back(state_store_path(chain_path));
        files.push_back(state_store_path(chain_path) + "-lock");
        for (const std::string& path : files) {
            if (!exists(path)) created_.push_back(path);
        }
        // Last, so that the lock file goes only once everything it guards is gone.
        if (!lock_file_existed) created_.push_back(lock_file_path(chain_path));
    }
    ~StartupFiles() {
        if (started_) return;
        for (const std::string& path : created_) platform::remove_file(platform::native_path(path));
    }
    StartupFiles(const StartupFiles&) = delete;
    StartupFiles& operator=(const StartupFiles&) = delete;

    void started() { started_ = true; }

private:
    std::vector<std::string> created_;
    bool started_ = false;
};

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
    return net::PeerStore::open(net::peer_store_path(options.chain_path, options.scope),
                                options.scope, own_endpoints(options));
}

}  // namespace

void run_serve(const std::vector<std::string>& arguments) {
    ServeOptions options = parse_serve_options(arguments);
    if (options.onion_adapter) net::enable_onion_mode();
    // Before the start's replay and first commit allocate and free their large buffers.
    platform::map_large_allocations_apart();
    // Before any thread exists, so that every later one leaves the signals to the watcher.
    platform::watch_stop_signals();
    // The panel's node has no console for Ctrl-C to reach: it is asked through this channel.
    platform::watch_stop_channel(options.chain_path);

    const bool lock_file_existed = exists(lock_file_path(options.chain_path));
    DatabaseLock lock = acquire_database_lock(options.chain_path);
    StartupFiles startup_files(options.chain_path, lock_file_existed);
    // Only the lock holder may do this: another node could be replacing these files now.
    for (const std::string& path : replaced_files(options.chain_path)) {
        remove_leftover_temporaries(path);
    }
    std::optional<net::PeerStore> store = open_peer_store(options);
    net::ControlSecret secret =
        net::load_control_secret(net::control_file_path(options.chain_path), true);
    const std::int64_t load_started = monotonic_nanoseconds();
    Node node = start_node(options.chain_path, load_started, true, options.chain_limits);
    const std::int64_t load_nanoseconds = monotonic_nanoseconds() - load_started;
    set_mining_mode(node, options.mining_mode, monotonic_nanoseconds());
    if (options.mine_payout) {
        start_automatic_mining(node, *options.mine_payout, options.mine_count,
                               monotonic_nanoseconds());
    }

    node.peers.mesh = net::MeshSettings{options.bind_host == "127.0.0.1" && !options.discovery &&
                                            !options.onion_adapter && !options.public_network,
                                        options.p2p_port, options.control_port};
    node.peers.store = std::move(store);
    node.peers.advertised = *options.advertised;
    ServeContext context{
        options,
        net::AdmissionPolicy{options.public_network, options.discovery, options.peers,
                             options.bind_host, options.p2p_port, options.scope},
        net::ControlContext(std::move(secret)),
        listen_on(options.p2p_port, options.bind_host),
        listen_on(options.control_port, "127.0.0.1"),
    };
    // Opened once nothing can fail the start any more, so a failed start leaves no log.
    open_node_log(node, std::cerr);
    log_startup(node, options, load_nanoseconds);
    PeerLayer& peers = node.peers;
    if (peers.store) place_configured_peers(node, *peers.store, options.peers);
    for (const net::Endpoint& peer : peers.store ? peers.store->list_all() : options.peers) {
        peers.known.try_emplace(peer);
    }
    print_banner(options);
    startup_files.started();
    try {
        serve_forever(node, context);
    } catch (const ShutdownRequested&) {
        // Mined blocks were persisted as they were accepted; what remains is to stop the
        // workers before the files are let go.
        stop_mining(node);
        try {
            persist_state(node);
        } catch (const FatalStorage& failure) {
            log_stop(node, "storage_failure", failure.what());
            throw;
        }
        log_stop(node, "stopped", "stop signal");
    } catch (const Fatal& failure) {
        log_stop(node, "storage_failure", failure.what());
        throw;
    } catch (const std::exception& failure) {
        log_stop(node, "stopped", failure.what());
        throw;
    }
}

}  // namespace vorn
