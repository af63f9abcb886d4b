/*
 * Holds the peer program's fixed texts and turns its argument list into a single command call.
 * vorn_entry first insists on working sockets and an ML-DSA-65 provider, then picks a handler by
 * argument count and command word together. It converts no values itself: ports, numbers and
 * addresses travel on to the handlers as text. A handler's normal return becomes kExitSuccess, and
 * an argument list that fits no command becomes kExitUsage.
 */
#include "node/node_entry.hpp"

#include <iostream>

#include "core/errors.hpp"
#include "core/mldsa.hpp"
#include "core/network_profile.hpp"
#include "node/client_commands.hpp"
#include "node/mining_benchmark.hpp"
#include "node/serve_command.hpp"
#include "platform/socket.hpp"
#include "program/console_entry.hpp"

namespace vorn {

namespace {

// Joined with the profile name during static initialisation. The accessors below hand out views
// into these strings, so they must live as long as the program and must not be read from another
// unit's static initialiser.
const std::string kUsage =
    "Usage: vorn-peer serve CHAIN P2P_PORT --control-port CONTROL_PORT [--bind PRIVATE_IPV4] "
    "[--public-network] [--discover] [--advertise IPV4:P2P_PORT] [--onion-adapter] "
    "[--mine ADDRESS] [--mine-count N] [--mining-mode low|medium|high] "
    "[--mining-mode-file PATH] [--max-index-entries N] [--max-delta-entries N] "
    "[--max-active-utxos N] [--max-body-bytes N] [PEER_IP:PORT ...]\n"
    "vorn-peer status IP:PORT [--onion-adapter] | submit IP:PORT TXFILE\n"
    "Network profile: " +
    std::string(kProfile.name) + ". Mining control is loopback-only.\n";

const std::string kHelp =
    "vorn-peer: the VORN node of the " + std::string(kProfile.name) +
    " network, and the commands that talk to a running node.\n"
    "\n"
    "Commands:\n"
    "  serve CHAIN P2P_PORT --control-port CONTROL_PORT [OPTION ...] [PEER_IP:PORT ...]\n"
    "      run a node on the chain file CHAIN (created when missing), with up to eight peers\n"
    "  status IP:PORT [--onion-adapter]   print the status line of the node at IP:PORT\n"
    "  submit IP:PORT TXFILE   hand the signed transaction in TXFILE to the node at IP:PORT\n"
    "  local-status CONTROL_PORT --control-file CHAIN.control   this machine's node, over its"
    " control port\n"
    "  mine CONTROL_PORT ADDRESS COUNT --control-file CHAIN.control   have this machine's node"
    " mine COUNT blocks (1 to 100) now\n"
    "  benchmark --seconds N --mining-mode low|medium|high   measure the mining speed of this"
    " machine for N seconds (2 to 120)\n"
    "\n"
    "Options of serve:\n"
    "  --bind PRIVATE_IPV4   listen for peers on this address instead of 127.0.0.1\n"
    "  --public-network   peers and advertised addresses may be public IPv4 addresses\n"
    "  --discover   keep a store of verified peers and learn more from each peer\n"
    "  --advertise IPV4:P2P_PORT   the address other nodes reach this one under (with "
    "--discover)\n"
    "  --onion-adapter   reach peers only through one to four onion loopback lanes\n"
    "  --mine ADDRESS   mine continuously, paying ADDRESS\n"
    "  --mine-count N   stop mining after N blocks (1 to 250,000)\n"
    "  --mining-mode low|medium|high   one worker, half the processors or all but one "
    "(default medium)\n"
    "  --mining-mode-file PATH   read the mining mode from PATH while the node runs\n"
    "  --max-index-entries N   block index entries held in memory (default 250,000)\n"
    "  --max-delta-entries N   UTXO changes of blocks held in memory (default 1,000,000)\n"
    "  --max-active-utxos N   unspent outputs held in memory (default 500,000)\n"
    "  --max-body-bytes N   bytes of block bodies held in memory (default 134,217,728)\n"
    "\n"
    "  -h, --help   this text\n"
    "  --version   the program's name and version\n"
    "\n"
    "The README explains more: \"The programs\", \"Mining\" and \"Running several nodes\".\n";
const std::string kVersion = version_line("vorn-peer");

// The serve command takes its five fixed words and up to 30 options and peers.
constexpr std::size_t kMinServeArguments = 5;
constexpr std::size_t kMaxServeArguments = 35;

}  // namespace

std::string_view peer_usage() {
    return kUsage;
}

std::string_view peer_help() {
    return kHelp;
}

std::string_view peer_version() {
    return kVersion;
}

int vorn_entry(const std::vector<std::string>& arguments) {
    // Both checks come before the arguments are looked at, so on a machine that lacks either one,
    // even a mistyped command ends in this failure and not in kExitUsage.
    require(platform::start_sockets(), "Winsock startup");
    require(mldsa_available(), "ML-DSA-65 provider required");

    const std::size_t count = arguments.size();
    // With no arguments there is no element 0 to read; the count of zero then matches no branch
    // and ends in kExitUsage.
    const std::string command = count > 0 ? arguments[0] : "";
    // Count and word positions are both fixed. "status IP:PORT --onion-adapter" has three words
    // and matches the next branch, while the same words with the flag before the address match
    // nothing and return kExitUsage.
    if (count == 2 && command == "status") {
        run_status(arguments[1], false, std::cout);
    } else if (count == 3 && arguments[2] == "--onion-adapter" && command == "status") {
        run_status(arguments[1], true, std::cout);
    } else if (count == 3 && command == "submit") {
        run_submit(arguments[1], arguments[2], std::cout);
    } else if (count == 4 && command == "local-status" && arguments[2] == "--control-file") {
        run_local_status(arguments[1], arguments[3], std::cout);
    } else if (count == 5 && command == "benchmark" && arguments[1] == "--seconds" &&
               arguments[3] == "--mining-mode") {
        run_benchmark_command(arguments[2], arguments[4], std::cout);
    } else if (count == 6 && command == "mine") {
        // Unlike local-status, the flag word is not compared here: in "mine PORT ADDRESS COUNT
        // --control-file PATH" it is arguments[4] and goes to run_mine with the rest.
        run_mine(arguments[1], arguments[2], arguments[3], arguments[4], arguments[5], std::cout);
    } else if (count >= kMinServeArguments && count <= kMaxServeArguments && command == "serve") {
        // Receives the whole list, so "serve" itself is still at index 0 there.
        run_serve(arguments);
    } else {
        // Nothing is printed here. --help and --version match no branch either, so the caller has
        // to deal with them before this call.
        return kExitUsage;
    }
    return kExitSuccess;
}

}  // namespace vorn
