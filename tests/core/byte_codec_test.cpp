/*
 * Pins the byte format that writer and reader share: integers go least significant byte first, and
 * a blob is its u32 length followed by its bytes. The writer refuses whatever would pass the limit
 * it was built with, while the reader refuses input that ends early, exceeds the blob limit or
 * goes on after the last field. Failures are compared by message text, so rewording one breaks
 * these tests.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/byte_reader.hpp"
#include "core/byte_writer.hpp"
#include "core/encoding_limits.hpp"
#include "core/errors.hpp"
#include "core/hex.hpp"
#include "tests/support/failure.hpp"

namespace vorn {
namespace {

using test::failure_of;

TEST(ByteWriter, WritesLittleEndianAndStopsExactlyAtItsLimit) {
    ByteWriter writer(4);
    writer.put_u32(0x04030201);
    EXPECT_EQ(failure_of([&] { writer.put_bytes(Bytes{0}); }), "encoding byte limit");
    EXPECT_EQ(failure_of([&] { writer.put_u64(1); }), "encoding byte limit");
    EXPECT_EQ(std::move(writer).take(), (Bytes{1, 2, 3, 4}));

    ByteWriter wide(12);
    wide.put_u64(0x0807060504030201);
    wide.put_blob(Bytes{});
    EXPECT_EQ(std::move(wide).take(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0}));
}

TEST(ByteWriter, BlobBoundIsFourMillionBytes) {
    Bytes largest(kMaxBlobBytes, 0xab);
    ByteWriter writer(kMaxBlobBytes + 4);
    writer.put_blob(largest);
    Bytes encoded = std::move(writer).take();
    EXPECT_EQ(encoded.size(), kMaxBlobBytes + 4);

    ByteReader reader(encoded);
    EXPECT_EQ(reader.blob(), largest);
    reader.expect_end();

    Bytes too_large(kMaxBlobBytes + 1);
    ByteWriter roomy(2 * kMaxBlobBytes);
    EXPECT_EQ(failure_of([&] { roomy.put_blob(too_large); }), "blob too large");
    EXPECT_EQ(roomy.size(), 0u);
    // A blob that fits the rule but not the writer leaves nothing behind.
    ByteWriter small(10);
    // The 4-byte length alone would fit in 10 but 4 + 7 = 11 does not, so the total has to be
    // checked before the length is written.
    EXPECT_EQ(failure_of([&] { small.put_blob(Bytes(7)); }), "encoding byte limit");
    EXPECT_EQ(small.size(), 0u);
}

TEST(ByteReader, EachShortageAndLimitHasItsMessage) {
    // No body follows this length, so the limit has to be tested before the remaining bytes, or
    // the case would report truncated input.
    Bytes over_limit_length = {0x01, 0x09, 0x3d, 0x00};  // 4,000,001
    Bytes short_blob = {0x03, 0x00, 0x00, 0x00, 0xaa, 0xbb};
    struct Case {
        const char* name;
        Bytes input;
        std::function<void(ByteReader&)> read;
        const char* message;
    } cases[] = {
        {"u32 from 3 bytes", {1, 2, 3}, [](ByteReader& r) { r.u32(); }, "truncated input"},
        {"u64 from 7 bytes", Bytes(7), [](ByteReader& r) { r.u64(); }, "truncated input"},
        {"64-byte field from 63", Bytes(63), [](ByteReader& r) { r.fixed<64>(); },
         "truncated input"},
        {"blob over the limit", over_limit_length, [](ByteReader& r) { r.blob(); }, "blob limit"},
        {"blob shorter than its length", short_blob, [](ByteReader& r) { r.blob(); },
         "truncated input"},
        {"bytes after the last field",
         {1, 0, 0, 0, 9},
         [](ByteReader& r) {
             r.u32();
             r.expect_end();
         },
         "trailing data"},
    };
    for (const Case& c : cases) {
        ByteReader reader(c.input);
        EXPECT_EQ(failure_of([&] { c.read(reader); }), c.message) << c.name;
    }
}

TEST(ByteReader, FailedReadDoesNotMoveTheCursor) {
    Bytes input = {2, 0, 0, 0, 0xaa};
    ByteReader reader(input);
    // The length 2 is readable but only one byte follows it. The cursor has to end up in front of
    // the length again, so that the same four bytes can be read as a u32 below.
    EXPECT_THROW(reader.blob(), Invalid);
    EXPECT_EQ(reader.remaining(), input.size());
    EXPECT_EQ(reader.u32(), 2u);
}

TEST(Hex, LowerCaseHighNibbleFirst) {
    EXPECT_EQ(to_hex(Bytes{0x00, 0xAB, 0xFF}), "00abff");
    EXPECT_EQ(to_hex(Bytes{}), "");
    EXPECT_EQ(from_hex("00AbfF"), (Bytes{0x00, 0xab, 0xff}));
    // An odd digit count and a non-hex digit give an empty result rather than an exception.
    EXPECT_FALSE(from_hex("abc"));
    EXPECT_FALSE(from_hex("zz"));
}

}  // namespace
}  // namespace vorn
