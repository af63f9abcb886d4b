#include <gtest/gtest.h>

#include <filesystem>

#include "core/network_profile.hpp"
#include "node/mempool_file.hpp"
#include "node/node.hpp"
#include "storage/private_file.hpp"
#include "tests/support/temporary_directory.hpp"

namespace vorn {
namespace {

constexpr std::int64_t kNow = 9'000'000'000'000;

// The mempool file is written only when its bytes would change, and what counts as
// unchanged is what this node last wrote, whichever path wrote it.
TEST(PersistState, MempoolFileIsRewrittenOnlyWhenItsBytesChange) {
    test::TemporaryDirectory dir;
    Node node = start_node(dir.file("chain"), kNow);
    const std::string path = mempool_file_path(node.chain_path);
    const auto contents = [&] { return read_whole_file(path, 4'100'000); };
    ASSERT_EQ(contents(), encode_mempool_file(kProfile.network, {}));

    // Gone behind the node's back: an unchanged mempool does not bring it back.
    std::filesystem::remove(path);
    persist_state(node);
    EXPECT_FALSE(std::filesystem::exists(path));

    Transaction tx;
    tx.inputs.resize(1);
    tx.outputs.push_back(TxOutput{1, KeyId{}});
    save_mempool(node, {tx});
    EXPECT_EQ(contents(), encode_mempool_file(kProfile.network, {tx}));
    // Back to the empty mempool that was written first: the file follows.
    persist_state(node);
    EXPECT_EQ(contents(), encode_mempool_file(kProfile.network, {}));
}

}  // namespace
}  // namespace vorn
