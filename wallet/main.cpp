/*
 * Passes the wallet's texts and entry function to the shared console runner.
 */
#include "program/console_entry.hpp"
#include "wallet/wallet_commands.hpp"

int main(int argc, char** argv) {
    return vorn::run_console_program(
        argc, argv,
        {vorn::wallet_usage(), vorn::wallet_entry, vorn::wallet_help(), vorn::wallet_version()});
}
