/*
 * Answers two questions about a chain file: whether it replays, and what one block of its active
 * chain holds. Each function loads its own ChainState from the path and keeps nothing between
 * calls. Failures leave as exceptions, so a normal return means the text was handed to the stream.
 */
#include "inspector/chain_commands.hpp"

#include <sstream>

#include "core/address.hpp"
#include "core/decimal_text.hpp"
#include "core/errors.hpp"
#include "core/hex.hpp"
#include "core/network_profile.hpp"
#include "storage/block_body.hpp"
#include "storage/chain_file.hpp"

namespace vorn::inspector {

void verify_chain(std::string_view chain_path, std::ostream& out) {
    ChainState state = replay_chain_for_reading(chain_path);
    out << "Verified height=" << state.tip_entry().header.height
        << " UTXOs=" << state.active_set().size() << "\n";
}

void print_block(std::string_view chain_path, std::string_view height_text, std::ostream& out) {
    ChainState state = open_chain_for_reading(chain_path);
    std::optional<std::uint64_t> height = parse_decimal_u64(height_text);
    // The empty optional is tested first, so unparsable text never reaches the dereference. The
    // upper bound matters to the walk below: for a height above the tip the loop would not run at
    // all and the tip would be printed instead.
    require(height && *height <= state.tip_entry().header.height, "invalid explorer height");

    // Down from the tip, so a side-branch block at this height is never the one printed.
    Hash512 id = state.tip;
    while (state.entry(id).header.height > *height) id = state.entry(id).header.prev;
    Block block = read_block_body(state, id);

    // Collected in memory first, so an exception while ids or addresses are being encoded leaves
    // no partial report in `out`.
    std::ostringstream report;
    report << "height=" << *height << " hash=" << to_hex(id)
           << " timestamp=" << block.header.timestamp << " nonce=" << block.header.nonce
           << " target=" << to_hex(block.header.target)
           << " transactions=" << block.transactions.size() << "\n";
    for (const Transaction& tx : block.transactions) {
        report << "tx=" << to_hex(transaction_id(tx)) << " inputs=" << tx.inputs.size()
               << " coinbase_height=" << tx.coinbase_height << "\n";
        for (const TxOutput& output : tx.outputs) {
            report << "  value_atoms=" << output.value
                   << " address=" << encode_address(output.owner, kProfile.network) << "\n";
        }
    }
    out << report.str();
}

}  // namespace vorn::inspector
