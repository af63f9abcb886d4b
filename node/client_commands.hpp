#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace vorn {

// One encoded transaction as the wallet writes it, at most 4,000,000 bytes: "transaction
// open", "transaction size", "transaction read". Not decoded here: the node decodes it.
Bytes read_transaction_file(std::string_view path);

// `status IP:PORT [--onion-adapter]`: prints the node's status line.
void run_status(std::string_view endpoint, bool onion_adapter, std::ostream& out);

// `submit IP:PORT TXFILE`: prints "Transaction admitted".
void run_submit(std::string_view endpoint, std::string_view transaction_file, std::ostream& out);

// `local-status CONTROL_PORT --control-file PATH`: status through the control port.
void run_local_status(std::string_view control_port, std::string_view control_file,
                      std::ostream& out);

// `mine CONTROL_PORT ADDRESS COUNT --control-file PATH` (arguments after the word mine).
void run_mine(std::string_view control_port, std::string_view address, std::string_view count,
              std::string_view control_file_flag, std::string_view control_file, std::ostream& out);

}  // namespace vorn
