/*
 * Turns a command line into one call of a print function and an exit code, and holds the texts a
 * console entry needs. The command is chosen by argument count and first word together, and the
 * backend check sits between info and the commands that read chains. Failures in a command pass
 * through as exceptions; the usage code is only for a line that matches no command.
 */
#include "inspector/inspector_command.hpp"

#include "core/errors.hpp"
#include "core/network_profile.hpp"
#include "inspector/chain_commands.hpp"
#include "inspector/info.hpp"
#include "program/console_entry.hpp"

namespace vorn::inspector {

namespace {
// Must stay above the usage and help texts: strings at namespace scope are built in order of
// definition, and both of those read this one.
const std::string kVerifyCommand = "verify-" + std::string(kProfile.name);
const std::string kUsageText =
    "Usage: vorn info | " + kVerifyCommand + " CHAIN | block CHAIN HEIGHT\n";
const std::string kHelpText =
    "vorn: the VORN chain inspector of the " + std::string(kProfile.name) +
    " network. It reads chain files (a node's journal or a snapshot).\n"
    "\n"
    "Commands:\n"
    "  info   the build, the linked OpenSSL, the genesis block id, the maximum issuance and\n"
    "      whether ML-DSA-65 is available\n"
    "  " +
    kVerifyCommand +
    " CHAIN   replay and verify every block of CHAIN; prints its height and UTXO count\n"
    "  block CHAIN HEIGHT   the block at HEIGHT of CHAIN's active chain, with its outputs'\n"
    "      addresses\n"
    "\n"
    "  -h, --help   this text\n"
    "  --version   the program's name and version\n"
    "\n"
    "The README explains more: \"The programs\".\n";
const std::string kVersionLine = version_line("vorn");
}  // namespace

// The view points into a string with static lifetime, so callers may keep it while the program
// runs.
std::string_view usage() {
    return kUsageText;
}

std::string_view help() {
    return kHelpText;
}

std::string_view version() {
    return kVersionLine;
}

int run_inspector(const std::vector<std::string>& arguments, std::ostream& out,
                  bool backend_available) {
    // info reports on the backend rather than needing it, so it runs without one.
    if (arguments.size() == 1 && arguments[0] == "info") {
        print_info(out, backend_available);
        return kExitSuccess;
    }
    // Checked before the usage: without a backend even a misspelt command line gets this.
    require(backend_available, "node requires ML-DSA-65; rebuild with pinned OpenSSL");
    if (arguments.size() == 3 && arguments[0] == "block") {
        print_block(arguments[1], arguments[2], out);
        return kExitSuccess;
    }
    if (arguments.size() == 2 && arguments[0] == kVerifyCommand) {
        verify_chain(arguments[1], out);
        return kExitSuccess;
    }
    // A known word with the wrong number of arguments ends here too: "block CHAIN" has two, not
    // three. Nothing has been written to `out` by then.
    return kExitUsage;
}

}  // namespace vorn::inspector
