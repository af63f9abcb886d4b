/*
 * Implements the client side of the command line: each command checks its arguments, sends one
 * request and prints the outcome. Status and submit go to a peer endpoint in plain frames, while
 * local status and mine are sealed with the control secret and go to the loopback control port.
 * Failures leave as exceptions, so nothing is printed for a request that did not succeed.
 */
#include "node/client_commands.hpp"

#include <algorithm>
#include <iterator>

#include "core/address.hpp"
#include "core/byte_writer.hpp"
#include "core/decimal_text.hpp"
#include "core/errors.hpp"
#include "core/network_profile.hpp"
#include "net/control.hpp"
#include "net/frame_format.hpp"
#include "net/transport.hpp"
#include "text/utf8.hpp"
#include "storage/private_file.hpp"

namespace vorn {

namespace {

constexpr std::uint64_t kMaxTransactionFileBytes = 4'000'000;
constexpr std::uint64_t kMaxMineCount = 100;
constexpr std::string_view kOnionLanes[] = {"127.0.0.1:19022", "127.0.0.1:19024", "127.0.0.1:19026",
                                            "127.0.0.1:19028"};

// Texts from another node reach the user's terminal; a hostile node must not be able to
// drive it with control sequences.
void print_reply(const Bytes& reply, std::ostream& out) {
    out << text::escape_control_characters(std::string(reply.begin(), reply.end())) << "\n";
}

// Control requests carry the envelope sealed with the secret in the node's control file.
Bytes control_request(std::string_view control_port, std::uint8_t command, ByteSpan body,
                      std::string_view control_file) {
    net::ControlSecret secret = net::load_control_secret(control_file, false);
    // The command goes into the sealed envelope as well as into the frame that carries it,
    // together with the wall-clock time.
    Bytes envelope = net::seal_control_request(secret, command, body, net::wall_clock_seconds());
    std::uint16_t port = net::parse_port(control_port);
    return net::local_request(port, command, envelope);
}

}  // namespace

Bytes read_transaction_file(std::string_view path) {
    return read_whole_file(path, kMaxTransactionFileBytes,
                           {"transaction open", "transaction size", "transaction read"});
}

void run_status(std::string_view endpoint, bool onion_adapter, std::ostream& out) {
    if (onion_adapter) {
        // The endpoint must equal a lane's text exactly, and it is checked before the process-wide
        // mode is switched on.
        require(std::find(std::begin(kOnionLanes), std::end(kOnionLanes), endpoint) !=
                    std::end(kOnionLanes),
                "onion adapter must be a dedicated loopback synchronization lane");
        // Has to precede the request, which reads this flag to choose its reply deadline: 90
        // seconds on a lane instead of the default.
        net::enable_onion_mode();
    }
    net::Endpoint peer = net::parse_endpoint(endpoint, false);
    print_reply(net::request(peer, net::frame_format::kStatusRequest, {}), out);
}

void run_submit(std::string_view endpoint, std::string_view transaction_file, std::ostream& out) {
    // Read before anything is sent, so a missing or oversized file fails without contacting the
    // node.
    Bytes transaction = read_transaction_file(transaction_file);
    net::Endpoint peer = net::parse_endpoint(endpoint, false);
    // The reply has no content to show. A refusal arrives as an exception, so reaching the next
    // line means the node took the transaction or already had it in its pool.
    net::request(peer, net::frame_format::kTransactionRequest, transaction);
    out << "Transaction admitted\n";
}

void run_local_status(std::string_view control_port, std::string_view control_file,
                      std::ostream& out) {
    print_reply(control_request(control_port, net::frame_format::kStatusRequest, {}, control_file),
                out);
}

void run_mine(std::string_view control_port, std::string_view address, std::string_view count,
              std::string_view control_file_flag, std::string_view control_file,
              std::ostream& out) {
    KeyId payout = decode_address(address, kProfile.network);
    std::optional<std::uint64_t> blocks = parse_decimal_u64(count);
    // Text that is not a number, "0" and "101" all end in this same message; the first condition
    // also guards the dereferences after it.
    require(blocks && *blocks >= 1 && *blocks <= kMaxMineCount, "mine count 1..100");
    require(control_file_flag == "--control-file", "--control-file required");
    // 36 bytes are the 32-byte key id and the 4-byte count, in the order in which the node's mine
    // handler reads them.
    ByteWriter body(36);
    body.put_bytes(payout);
    // The cast loses nothing, since the count is at most 100 here.
    body.put_u32(std::uint32_t(*blocks));
    print_reply(control_request(control_port, net::frame_format::kMineRequest,
                                std::move(body).take(), control_file),
                out);
}

}  // namespace vorn
