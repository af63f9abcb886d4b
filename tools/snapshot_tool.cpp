// vorn-snapshot CHAIN OUTPUT: writes the chain in CHAIN (a journal or a snapshot of this
// build's network) to the new file OUTPUT as a snapshot. A developer tool: the programs
// themselves never write snapshots.
#include <iostream>

#include "core/network_profile.hpp"
#include "program/console_entry.hpp"
#include "storage/chain_file.hpp"
#include "storage/private_file.hpp"
#include "storage/snapshot_writer.hpp"

namespace {

int write_snapshot(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2) return vorn::kExitUsage;
    vorn::ChainState state = vorn::open_chain_file(arguments[0], vorn::kProfile.network);
    vorn::write_new_private_file(arguments[1], vorn::snapshot_of(state));
    std::cout << "Wrote " << state.accepted.size() << " blocks, tip height "
              << state.tip_entry().header.height << "\n";
    return vorn::kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
    return vorn::run_console_program(argc, argv,
                                     {"Usage: vorn-snapshot CHAIN OUTPUT\n", write_snapshot});
}
