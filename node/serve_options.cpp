/*
 * Turns the arguments of `serve` into a ServeOptions, or fails at the first rule that is broken.
 * The fixed positions are read first, then the public-network flag is looked up ahead of the rest,
 * since parsing an endpoint depends on it. One cursor then walks the remaining arguments, and an
 * option that needs a value moves that cursor past it. Rules that join several options wait until
 * the whole list has been read, because options may come in any order. On return the scope is
 * derived and the advertised endpoint is set, with or without discovery.
 */
#include "node/serve_options.hpp"

#include <algorithm>

#include "core/address.hpp"
#include "core/decimal_text.hpp"
#include "core/encoding_limits.hpp"
#include "core/errors.hpp"
#include "core/network_profile.hpp"
#include "net/transport.hpp"
#include "node/miner.hpp"

namespace vorn {

namespace {

constexpr std::uint64_t kMaxAutomaticMineCount = 250'000;

// The memory budgets of the chain state: each option, the field it sets and its range. Below
// the least a node could not hold one block of its own making; above the most the figures
// stop meaning memory (every budget's unit takes well over a byte).
struct BudgetOption {
    const char* name;
    // A pointer to member, so that one function can fill whichever limit the matching row names.
    std::uint64_t ChainLimits::*field;
    std::uint64_t least;
    std::uint64_t most;
    const char* missing;
    // Also the failure for text that does not parse as a decimal number.
    const char* out_of_range;
};

// Each range stands twice, as bounds and inside its message, and nothing ties the two together, so
// change both. 1ULL << 40 is the 1099511627776 of the last message.
constexpr BudgetOption kBudgetOptions[] = {
    {"--max-index-entries", &ChainLimits::max_index_entries, 1, 1'000'000'000,
     "--max-index-entries requires one count", "index entry budget must be 1..1000000000"},
    {"--max-delta-entries", &ChainLimits::max_delta_entries, 1, 1'000'000'000,
     "--max-delta-entries requires one count", "delta entry budget must be 1..1000000000"},
    {"--max-active-utxos", &ChainLimits::max_active_utxos, 1, 1'000'000'000,
     "--max-active-utxos requires one count", "active UTXO budget must be 1..1000000000"},
    {"--max-body-bytes", &ChainLimits::max_body_bytes, kMaxEncodingBytes, 1ULL << 40,
     "--max-body-bytes requires one count", "body byte budget must be 4000000..1099511627776"},
};

// Options that take a value consume the next argument; its absence is the option's failure.
class ArgumentCursor {
public:
    // Keeps a reference to the list, which must outlive the cursor and stay unchanged while it is
    // in use.
    ArgumentCursor(const std::vector<std::string>& arguments, std::size_t first)
        : arguments_(arguments), next_(first) {}

    bool done() const { return next_ >= arguments_.size(); }
    // Does no bounds check: call it only while done() is false.
    const std::string& take() { return arguments_[next_++]; }
    // Takes the next argument as it stands, even one that begins with dashes.
    const std::string& value(const char* missing) {
        require(!done(), missing);
        return take();
    }

private:
    const std::vector<std::string>& arguments_;
    std::size_t next_;
};

// Matches the whole name and returns null for anything else, which sends the caller on to the
// other options.
const BudgetOption* budget_option(const std::string& argument) {
    for (const BudgetOption& option : kBudgetOptions) {
        if (argument == option.name) return &option;
    }
    return nullptr;
}

void read_budget(ServeOptions& options, const BudgetOption& option, ArgumentCursor& cursor) {
    std::optional<std::uint64_t> value = parse_decimal_u64(cursor.value(option.missing));
    // The bounds are inclusive, and the empty result is tested before it is dereferenced. A budget
    // given twice keeps its last value.
    require(value && *value >= option.least && *value <= option.most, option.out_of_range);
    options.chain_limits.*option.field = *value;
}

void read_options(ServeOptions& options, ArgumentCursor& cursor) {
    while (!cursor.done()) {
        const std::string& argument = cursor.take();
        if (const BudgetOption* budget = budget_option(argument)) {
            read_budget(options, *budget, cursor);
        } else if (argument == "--public-network") {
            continue;  // applied by the pre-scan
        } else if (argument == "--onion-adapter") {
            require(!options.onion_adapter, "duplicate --onion-adapter");
            options.onion_adapter = true;
        } else if (argument == "--discover") {
            require(!options.discovery, "duplicate --discover");
            options.discovery = true;
        } else if (argument == "--advertise") {
            // One message serves both a repeated option and a missing value.
            const char* failure = "--advertise requires one IPv4:port";
            require(!options.advertised, failure);
            options.advertised = net::parse_endpoint(cursor.value(failure), options.public_network);
        } else if (argument == "--bind") {
            // The flag is a fixed false, so --public-network does not change which bind addresses
            // pass.
            options.bind_host =
                net::check_ipv4_policy(cursor.value("--bind requires private IPv4"), false);
        } else if (argument == "--mining-mode") {
            options.mining_mode =
                mining_mode_from_text(cursor.value("--mining-mode requires low, medium or high"));
        } else if (argument == "--mining-mode-file") {
            const char* failure = "--mining-mode-file requires one path";
            require(options.mining_mode_file.empty(), failure);
            options.mining_mode_file = cursor.value(failure);
        } else if (argument == "--mine") {
            const char* failure = "--mine requires one wallet address";
            require(!options.mine_payout, failure);
            options.mine_payout = decode_address(cursor.value(failure), kProfile.network);
        } else if (argument == "--mine-count") {
            const char* failure = "--mine-count requires one count";
            require(!options.mine_count, failure);
            std::optional<std::uint64_t> count = parse_decimal_u64(cursor.value(failure));
            require(count && *count >= 1 && *count <= kMaxAutomaticMineCount,
                    "automatic mine count must be 1..250000");
            options.mine_count = count;
        } else {
            // Whatever matched no option is read as a peer, a mistyped option included. The count
            // is tested before adding, so a ninth peer fails before it is parsed.
            require(options.peers.size() < kMaxConfiguredPeers, "at most eight configured peers");
            options.peers.push_back(net::parse_endpoint(argument, options.public_network));
        }
    }
}

void check_options(ServeOptions& options) {
    require(!options.public_network || options.discovery || !options.peers.empty(),
            "--internet-test requires explicit peers");
    require(!options.mine_count || options.mine_payout, "--mine-count requires --mine");
    if (options.onion_adapter) {
        // all_of holds for an empty list, so the presence of a peer needs its own test.
        require(!options.discovery && !options.public_network && !options.peers.empty() &&
                    options.peers.size() <= 4 &&
                    std::all_of(options.peers.begin(), options.peers.end(), net::is_onion_lane),
                "--onion-adapter requires one to four dedicated loopback lanes and discovery off");
    }
    const net::Endpoint own_peer{options.bind_host, options.p2p_port, options.public_network};
    const net::Endpoint own_control{"127.0.0.1", options.control_port, options.public_network};
    for (const net::Endpoint& peer : options.peers) {
        require(peer != own_peer && peer != own_control, "peer is a local endpoint");
    }
    options.scope = net::discovery_scope_for(options.bind_host, options.public_network);
    // This check and the next must come before the default below: once it is filled in, the first
    // would fail every node without discovery and the second could never fail.
    require(!options.advertised || options.discovery, "--advertise requires --discover");
    require(!(options.scope == net::DiscoveryScope::public_network && options.discovery &&
              !options.advertised),
            "Internet discovery requires --advertise PUBLIC_IPV4:P2P_PORT");
    // Set even without discovery, because the start-up dereferences it unconditionally.
    if (!options.advertised) options.advertised = own_peer;
    if (options.discovery) {
        require(net::in_discovery_scope(*options.advertised, options.scope),
                "advertised address outside discovery scope");
        // Only an explicit --advertise can fail here, as the default carries the P2P port, already
        // known to differ.
        require(options.advertised->port != options.control_port,
                "never advertise the control port");
        for (const net::Endpoint& peer : options.peers) {
            require(net::in_discovery_scope(peer, options.scope),
                    "configured peer outside discovery scope");
        }
    }
}

}  // namespace

// Expects the command word at index 0, which is not read. With fewer than five arguments, at()
// throws std::out_of_range.
ServeOptions parse_serve_options(const std::vector<std::string>& arguments) {
    ServeOptions options;
    options.chain_path = arguments.at(1);
    require(!options.chain_path.empty(), "chain path must not be empty");
    options.p2p_port = net::parse_port(arguments.at(2));
    require(arguments.at(3) == "--control-port", "--control-port required");
    options.control_port = net::parse_port(arguments.at(4));
    require(options.p2p_port != options.control_port, "P2P and control ports must differ");
    // Reading index 4 has proved that begin() + 5 is within the list or at its end. The scan lets
    // a peer written before --public-network be parsed under it too.
    options.public_network =
        std::find(arguments.begin() + 5, arguments.end(), "--public-network") != arguments.end();

    ArgumentCursor cursor(arguments, 5);
    read_options(options, cursor);
    check_options(options);
    return options;
}

}  // namespace vorn
