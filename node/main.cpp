/*
 * Hands the command line to the shared console runner with the node's usage, entry point, help and
 * version.
 */
#include "node/node_entry.hpp"
#include "program/console_entry.hpp"

int main(int argc, char** argv) {
    return vorn::run_console_program(
        argc, argv,
        {vorn::peer_usage(), vorn::vorn_entry, vorn::peer_help(), vorn::peer_version()});
}
