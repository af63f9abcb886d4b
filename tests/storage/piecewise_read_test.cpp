#include "storage/piecewise_read.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/bytes.hpp"
#include "tests/support/temporary_directory.hpp"

namespace vorn {
namespace {

// Two threads asking for every piece in opposite orders get the file's bytes, a last piece
// shorter than the others included; a region the file does not hold fails on every thread
// that asks for it, and only from the piece that lies past the end.
TEST(PiecewiseRead, ThreadsShareThePiecesAndAFailedReadFailsForEach) {
    const test::TemporaryDirectory directory;
    const std::string path = directory.file("data");
    const std::size_t size = 3 * PiecewiseRead::kPieceBytes + 12'345;
    Bytes contents(size + 100);
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = std::uint8_t(i * 131 + i / 7);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(contents.data()), std::streamsize(contents.size()));
    const platform::File file = platform::open_for_reading(platform::native_path(path));
    ASSERT_TRUE(file.is_open());

    for (int round = 0; round < 20; ++round) {
        Bytes out(size);
        PiecewiseRead pieces(file, 100, out);
        ASSERT_EQ(pieces.pieces(), 4u);
        bool backwards_read = true;
        std::thread backwards([&] {
            for (std::size_t i = pieces.pieces(); i-- > 0;) backwards_read &= pieces.ensure(i);
        });
        EXPECT_TRUE(pieces.ensure_all());
        backwards.join();
        EXPECT_TRUE(backwards_read);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), contents.begin() + 100)) << round;
        EXPECT_EQ(pieces.piece(3).size(), 12'345u);
    }

    // Starts one piece and a half before the end of the file.
    Bytes out(size);
    const std::uint64_t offset = contents.size() - PiecewiseRead::kPieceBytes * 3 / 2;
    PiecewiseRead pieces(file, offset, out);
    bool second_failed = false;
    std::thread other([&] { second_failed = !pieces.ensure(1); });
    EXPECT_TRUE(pieces.ensure(0));
    EXPECT_FALSE(pieces.ensure(1));
    other.join();
    EXPECT_TRUE(second_failed);
    EXPECT_FALSE(pieces.ensure_all());
}

}  // namespace
}  // namespace vorn
