// A harness built without libFuzzer: feeds it every file named on the command line or found
// in a directory named there (sorted, not recursive), so the seed corpus and the kept
// regression inputs run in every test run on the ordinary compiler. A harness that finds a
// fault aborts, which fails the run; a run that replays nothing fails too.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::uint8_t> read_input(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path named(argv[i]);
        if (std::filesystem::is_directory(named)) {
            std::vector<std::filesystem::path> found;
            for (const auto& entry : std::filesystem::directory_iterator(named)) {
                if (entry.is_regular_file()) found.push_back(entry.path());
            }
            std::sort(found.begin(), found.end());
            inputs.insert(inputs.end(), found.begin(), found.end());
        } else if (std::filesystem::is_regular_file(named)) {
            inputs.push_back(named);
        } else if (!std::filesystem::exists(named)) {
            // A harness without kept regression inputs has no directory for them.
            continue;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    for (const std::filesystem::path& path : inputs) {
        // Shown only when the run fails: the input a fault report is about.
        std::fprintf(stderr, "replaying %s\n", path.c_str());
        std::vector<std::uint8_t> data = read_input(path);
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
