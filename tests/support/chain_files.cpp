#include "tests/support/chain_files.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/hex.hpp"

namespace vorn::test {

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, ByteSpan bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

::testing::AssertionResult same_chain(const ChainState& a, const ChainState& b) {
    if (a.tip != b.tip) return ::testing::AssertionFailure() << "tips differ";
    if (a.active != b.active) return ::testing::AssertionFailure() << "active sets differ";
    if (a.accepted != b.accepted) return ::testing::AssertionFailure() << "accepted differ";
    if (a.index.size() != b.index.size()) return ::testing::AssertionFailure() << "index sizes";
    // Deltas are compared as the chain has them, wherever each state holds them.
    for (const auto& [id, entry] : a.index) {
        auto other = b.index.find(id);
        if (other == b.index.end())
            return ::testing::AssertionFailure() << "missing " << to_hex(id);
        const BlockIndexEntry& e = other->second;
        if (entry.header != e.header || block_delta(a, id) != block_delta(b, id) ||
            entry.work_sum != e.work_sum || entry.body_offset != e.body_offset ||
            entry.body_size != e.body_size || entry.body_checksum != e.body_checksum)
            return ::testing::AssertionFailure() << "entry differs: " << to_hex(id);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace vorn::test
