// Any bytes as a command line (arguments split at zero bytes), through the argument handling
// of the programs: the strict UTF-8 check every program applies first, the node's `serve`
// options, endpoint texts, and the inspector's dispatch. Each refuses with Invalid or its
// usage code, or yields options that hold the start-up rules. Nothing here may start a
// server or write a file; the inspector only gets arguments that name no path outside an
// empty working directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "inspector/inspector_command.hpp"
#include "net/endpoint.hpp"
#include "node/serve_options.hpp"
#include "platform/program_arguments.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

std::vector<std::string> split_at_zero(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.emplace_back();
        } else {
            arguments.back().push_back(char(data[i]));
        }
    }
    return arguments;
}

// The node's entry hands `serve` its five fixed words and up to 22 options and peers.
void check_serve_options(const std::vector<std::string>& words) {
    std::vector<std::string> arguments{"serve"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    if (arguments.size() < 5 || arguments.size() > 27) return;
    vorn::ServeOptions options;
    try {
        options = vorn::parse_serve_options(arguments);
    } catch (const vorn::Invalid&) {
        return;
    }
    // An empty chain path is the start-up's to refuse, when it cannot make the files.
    if (options.p2p_port < 1024 || options.control_port < 1024 ||
        options.p2p_port == options.control_port ||
        options.peers.size() > vorn::kMaxConfiguredPeers ||
        (options.mine_count && !options.mine_payout) || !options.advertised)
        std::abort();
    for (const vorn::net::Endpoint& peer : options.peers) {
        if (peer.host == options.bind_host && peer.port == options.p2p_port) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool in_empty_directory = [] {
        std::string directory = vorn::fuzz::scratch().file("arguments");
        if (::mkdir(directory.c_str(), 0700) != 0 || ::chdir(directory.c_str()) != 0) std::abort();
        return true;
    }();
    (void)in_empty_directory;

    std::vector<std::string> words = split_at_zero(data, size);
    if (words.size() > 64) return 0;
    std::vector<char*> argv{const_cast<char*>("vorn-peer")};
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::optional<std::vector<std::string>> arguments =
        vorn::platform::program_arguments(int(argv.size() - 1), argv.data());
    if (!arguments) return 0;
    if (*arguments != words) std::abort();

    check_serve_options(*arguments);
    for (const std::string& word : *arguments) {
        for (bool public_ok : {false, true}) {
            try {
                vorn::net::Endpoint endpoint = vorn::net::parse_endpoint(word, public_ok);
                if (endpoint.port < 1024 || endpoint.public_ok != public_ok) std::abort();
            } catch (const vorn::Invalid&) {
            }
        }
    }
    bool names_a_path = false;
    for (const std::string& word : *arguments) names_a_path |= word.find('/') != word.npos;
    if (!names_a_path) {
        std::ostringstream out;
        try {
            vorn::inspector::run_inspector(*arguments, out, true);
        } catch (const vorn::Invalid&) {
        } catch (const vorn::ResourceLimit&) {
        }
    }
    return 0;
}
