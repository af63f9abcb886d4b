/*
 * Checks the single-file journal from its byte layout up to crash recovery and failed writes. A
 * chain is built in memory, `persist_journal` appends its new blocks, and `load_journal` replays
 * the file into a second state to compare with the first. The journal cursor links the two: it
 * holds the committed end, the file size, the block count and the running digest that the next
 * frame continues. Many tests alter saved bytes to tell a torn tail, which loading ignores and the
 * next write cuts off, from damage, which stops the load with its own message.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/byte_writer.hpp"
#include "core/digest.hpp"
#include "core/genesis.hpp"
#include "storage/block_body.hpp"
#include "storage/chain_file.hpp"
#include "storage/journal_format.hpp"
#include "storage/journal_loader.hpp"
#include "storage/journal_writer.hpp"
#include "tests/platform/fsync_probe.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/support/chain_files.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temporary_directory.hpp"

namespace vorn {
namespace {

using test::ChainBuilder;
using test::failure_of;
using test::owner;
using test::read_file;
using test::same_chain;
using test::write_file;

class Journal : public ::testing::Test {
protected:
    std::string path(const std::string& name = "chain") const { return dir_.file(name); }

    test::TemporaryDirectory dir_;
};

TEST_F(Journal, HeaderOnlyFileLoadsAtGenesis) {
    for (NetworkId network : {kLocalNet, kMainnet}) {
        write_file(path(), journal_header(network));
        ChainState state = load_journal(path(), network);
        EXPECT_EQ(state.tip, block_id(genesis_block(network).header));
        EXPECT_TRUE(state.accepted.empty());
        ASSERT_TRUE(state.journal_cursor);
        EXPECT_EQ(state.journal_cursor->offset, 73u);
        EXPECT_EQ(state.journal_cursor->file_size, 73u);
        EXPECT_EQ(state.journal_cursor->block_count, 0u);
        // The digest chain starts from the hash of the header, which ties the first frame to this
        // network and genesis.
        EXPECT_EQ(state.journal_cursor->digest, sha3_512(journal_header(network)));
        EXPECT_EQ(state.body_store_path, path());
    }
}

// The 73 bytes are 9 fixed ones, which differ by network, and the 64-byte genesis id.
TEST_F(Journal, HeaderLayout) {
    Bytes header = journal_header(kMainnet);
    ASSERT_EQ(header.size(), 73u);
    EXPECT_EQ(Bytes(header.begin(), header.begin() + 9),
              (Bytes{'V', 'R', 'J', 'L', 1, '2', 'M', 'R', 'V'}));
    Hash512 genesis = block_id(genesis_block(kMainnet).header);
    EXPECT_TRUE(std::equal(genesis.begin(), genesis.end(), header.begin() + 9));
}

TEST_F(Journal, PersistDropsBodiesAndReloadAgrees) {
    test::TestKey alice;
    ChainBuilder builder;
    Block funding = builder.add_block({.owner = alice.id});
    Block fork = builder.extend(100);
    Transaction spend = test::make_spend(kLocalNet, {test::coinbase_output(funding, alice)},
                                         {TxOutput{1000, owner(2)}});
    builder.add_block({.owner = owner(1), .transactions = {spend}});
    // Blocks off the active chain are written and loaded as well, so the comparison below covers
    // more than the path to the tip.
    builder.add_block({.parent = block_id(fork.header), .owner = owner(3)});  // side branch
    ChainState& state = builder.state();

    persist_journal(state, path());
    // Once the blocks are on disk their bodies leave memory, and later reads go through the file.
    EXPECT_EQ(state.used_body_bytes, 0u);
    for (const Hash512& id : state.accepted) EXPECT_FALSE(state.entry(id).body);
    EXPECT_TRUE(state.tip_entry().header.height == 102);
    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ChainState loaded = load_journal(path(), kLocalNet);
    EXPECT_TRUE(same_chain(state, loaded));
    EXPECT_EQ(loaded.journal_cursor, state.journal_cursor);
    EXPECT_EQ(loaded.used_body_bytes, 0u);
    for (const Hash512& id : loaded.accepted) {
        Block block = read_block_body(loaded, id);
        EXPECT_EQ(block_id(block.header), id);
    }
    // Block ids were compared above; this also checks that a transaction survives the trip through
    // the file.
    EXPECT_EQ(read_block_body(loaded, state.tip).transactions.at(1), spend);
}

TEST_F(Journal, AppendWritesOneFrameAndNothingWhenUnchanged) {
    ChainBuilder builder;
    builder.extend(2);
    ChainState& state = builder.state();
    persist_journal(state, path());
    Bytes before = read_file(path());

    Block next = builder.add_block({.owner = owner(5)});
    persist_journal(state, path());
    Bytes after = read_file(path());
    std::size_t block_bytes = encode_block(next).size();
    // 76 bytes surround a payload: a 4-byte length, a 64-byte checksum and the 8-byte marker. The
    // payload opens with 132: the previous digest (64), the tip (64) and the block count (4). The
    // last 4 are the length in front of the block.
    ASSERT_EQ(after.size(), before.size() + 76 + 132 + 4 + block_bytes);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    EXPECT_TRUE(same_chain(state, load_journal(path(), kLocalNet)));

    // With nothing to write the journal is not even opened: a missing file is no failure.
    std::filesystem::rename(path(), path("moved"));
    EXPECT_NO_THROW(persist_journal(state, path()));
    EXPECT_FALSE(std::filesystem::exists(path()));
}

// Every cut between two committed frames must load the committed prefix, and persisting
// must then repair the tail.
TEST_F(Journal, EveryTruncationLoadsTheCommittedPrefix) {
    ChainBuilder builder;
    ChainState& state = builder.state();
    std::vector<std::pair<std::uint64_t, Hash512>> commits;  // end of frame, its tip
    persist_journal(state, path());
    commits.emplace_back(state.journal_cursor->offset, state.tip);
    for (int frame = 0; frame < 3; ++frame) {
        // The frames hold one, two and three blocks, so cuts fall inside records at different
        // depths.
        builder.extend(frame + 1, owner(std::uint8_t(frame)));
        persist_journal(state, path());
        commits.emplace_back(state.journal_cursor->offset, state.tip);
    }
    const Bytes full = read_file(path());
    ASSERT_EQ(full.size(), commits.back().first);

    // Starts at the end of the first write, so every length tried has at least that much
    // committed.
    for (std::size_t length = commits.front().first; length <= full.size(); ++length) {
        SCOPED_TRACE(length);
        write_file(path("cut"), ByteSpan(full).first(length));
        std::size_t committed = 0;
        // Finds the last frame that ends within the cut. A file one byte short of
        // `commits[1].first` stays at 0, and one of exactly that length counts as committed.
        while (committed + 1 < commits.size() && commits[committed + 1].first <= length) {
            ++committed;
        }
        ChainState loaded = load_journal(path("cut"), kLocalNet);
        ASSERT_EQ(loaded.tip, commits[committed].second);
        ASSERT_EQ(loaded.journal_cursor->offset, commits[committed].first);
        // The cursor keeps the real length beside the committed end; a difference between them is
        // how the next write can tell that a tail must go.
        ASSERT_EQ(loaded.journal_cursor->file_size, length);

        persist_journal(loaded, path("cut"));
        // No block is new here, so a clean cut writes nothing. A torn one is replaced by a frame
        // without blocks, 76 + 132 = 208 bytes past the committed end.
        std::uint64_t repaired =
            commits[committed].first +
            (length == commits[committed].first ? 0 : kFrameOverheadBytes + 132);
        ASSERT_EQ(std::filesystem::file_size(path("cut")), repaired);
        ChainState reloaded = load_journal(path("cut"), kLocalNet);
        ASSERT_TRUE(same_chain(loaded, reloaded));
        ASSERT_EQ(reloaded.journal_cursor->offset, reloaded.journal_cursor->file_size);
    }
}

TEST_F(Journal, DamageHasItsOwnMessage) {
    ChainBuilder builder;
    persist_journal(builder.state(), path());
    std::uint64_t first_end = builder.state().journal_cursor->offset;
    builder.extend(1, owner(1));
    persist_journal(builder.state(), path());
    std::uint64_t second_end = builder.state().journal_cursor->offset;
    builder.extend(1, owner(2));
    persist_journal(builder.state(), path());
    const Bytes good = read_file(path());

    // Every alteration starts from a fresh copy of the good bytes. `open_chain_file` also takes
    // snapshots, which is why a file not recognised as a journal gets a snapshot error below.
    auto load_altered = [&](auto alter) {
        Bytes bytes = good;
        alter(bytes);
        write_file(path("damaged"), bytes);
        return failure_of([&] { open_chain_file(path("damaged"), kLocalNet); });
    };
    auto put_u32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
    };

    // Skips the third frame's length, the 132-byte payload head and the 4-byte record length, and
    // lands in the block. The marker is intact, so the frame counts as committed and the mismatch
    // is damage even at the end of the file.
    EXPECT_EQ(load_altered([&](Bytes& b) { b[second_end + 4 + 140] ^= 1; }),
              "journal committed checksum");
    // Three bytes before the frame's end lies inside its 8-byte marker.
    EXPECT_EQ(load_altered([&](Bytes& b) { b[second_end - 3] ^= 1; }), "journal commit marker");
    EXPECT_EQ(load_altered([&](Bytes& b) {
                  // Swap the second and third frames.
                  Bytes second(b.begin() + first_end, b.begin() + second_end);
                  // Both frames stay whole with matching checksums. What fails is the link: the
                  // third frame names the digest of the second, while the loader has only reached
                  // the first.
                  b.erase(b.begin() + first_end, b.begin() + second_end);
                  b.insert(b.end(), second.begin(), second.end());
              }),
              "journal digest chain");
    // 100 is less than the 132 bytes every payload starts with, so no frame can have this length.
    EXPECT_EQ(load_altered([&](Bytes& b) { put_u32(b, second_end, 100); }), "journal frame length");
    EXPECT_EQ(load_altered([&](Bytes& b) {
                  // The same length after the last frame is still damage: a tail is forgiven for
                  // being cut short, not for declaring an impossible size.
                  b.resize(b.size() + 8, 0);
                  put_u32(b, good.size(), 100);
              }),
              "journal frame length");
    // The largest payload is a sane length: a last frame declaring it and cut short is a torn
    // tail, and the blocks before it load; one byte more is damage.
    for (const std::uint32_t length : {kMaxPayloadBytes, kMaxPayloadBytes + 1}) {
        EXPECT_EQ(load_altered([&](Bytes& b) {
                      // Eight bytes hold the length and a little payload, so the file ends long
                      // before the declared frame does.
                      b.resize(b.size() + 8, 0xAB);
                      put_u32(b, good.size(), length);
                  }),
                  length == kMaxPayloadBytes ? "no failure" : "journal frame length");
    }
    EXPECT_EQ(load_altered([&](Bytes& b) {
                  Bytes other = journal_header(kMainnet);
                  std::copy(other.begin(), other.end(), b.begin());
              }),
              "journal network/genesis header");
    // Byte 20 belongs to the genesis id, which fills bytes 9 to 72.
    EXPECT_EQ(load_altered([&](Bytes& b) { b[20] ^= 1; }), "journal network/genesis header");
    // Another version of the format is not a journal at all.
    EXPECT_EQ(load_altered([&](Bytes& b) { b[4] = 2; }), "snapshot checksum");
    // One byte less than the header.
    EXPECT_EQ(load_altered([&](Bytes& b) { b.resize(72); }), "journal file limit");
    EXPECT_EQ(failure_of([&] { load_journal(path("missing"), kLocalNet); }), "journal open");

    // Fewer than four bytes cannot hold a frame length, so there is no value to reject and they
    // pass as a torn tail.
    for (std::size_t stray = 1; stray <= 3; ++stray) {
        Bytes bytes = good;
        bytes.insert(bytes.end(), stray, 0xee);
        write_file(path("stray"), bytes);
        ChainState loaded = load_journal(path("stray"), kLocalNet);
        EXPECT_TRUE(same_chain(loaded, builder.state()));
        EXPECT_EQ(loaded.journal_cursor->offset, good.size());
        EXPECT_EQ(loaded.journal_cursor->file_size, good.size() + stray);
    }
}

// What a crash during an append can leave after the last committed frame: the file grew
// but the bytes that grew it never reached the device, so they read as zeros.
TEST_F(Journal, ZeroFilledLeftoversOfAnAppendAreCutShortFrames) {
    ChainBuilder builder;
    persist_journal(builder.state(), path());
    builder.extend(1, owner(1));
    persist_journal(builder.state(), path());
    const std::uint64_t second_end = builder.state().journal_cursor->offset;
    const Hash512 second_tip = builder.state().tip;
    builder.extend(1, owner(2));
    persist_journal(builder.state(), path());
    const Bytes good = read_file(path());

    struct Case {
        const char* name;
        Bytes bytes;
        std::uint64_t committed_end;
        Hash512 tip;
    };
    Bytes header_and_zeros = journal_header(kLocalNet);
    // 300 zeros are more than the 208 bytes of the smallest frame, so the tail is not excused
    // merely for being too short to hold one.
    header_and_zeros.resize(73 + 300, 0);
    std::vector<Case> cases = {
        {"header, then 300 zero bytes", header_and_zeros, 73,
         block_id(genesis_block(kLocalNet).header)},
    };
    // From a bare length field (4) and the bytes around a payload (76) to tails longer than a
    // whole empty frame.
    for (std::size_t zeros : {4u, 76u, 300u, 70'000u}) {
        Bytes bytes = good;
        bytes.resize(good.size() + zeros, 0);
        cases.push_back({"zero tail", bytes, good.size(), builder.state().tip});
    }
    // The marker is written last, so a crash just before it leaves a complete frame ending in
    // eight zeros. Its block was not committed, and the load falls back to the second frame.
    Bytes unmarked = good;
    std::fill(unmarked.end() - 8, unmarked.end(), 0);
    cases.push_back({"last frame without its marker", unmarked, second_end, second_tip});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path("crashed"), c.bytes);
        ChainState loaded = load_journal(path("crashed"), kLocalNet);
        EXPECT_EQ(loaded.tip, c.tip);
        EXPECT_EQ(loaded.journal_cursor->offset, c.committed_end);
        EXPECT_EQ(loaded.journal_cursor->file_size, c.bytes.size());
        // The first persist of a restarted node cuts the leftovers off.
        persist_journal(loaded, path("crashed"));
        // The repair adds a frame without blocks, as there is nothing new to write.
        EXPECT_EQ(std::filesystem::file_size(path("crashed")),
                  c.committed_end + kFrameOverheadBytes + 132);
        EXPECT_TRUE(same_chain(loaded, load_journal(path("crashed"), kLocalNet)));
    }

    // Anything else still stops the load, and a committed frame is never dropped.
    auto failure_with = [&](Bytes bytes) {
        write_file(path("damaged"), bytes);
        return failure_of([&] { load_journal(path("damaged"), kLocalNet); });
    };
    Bytes not_all_zero = good;
    not_all_zero.resize(good.size() + 300, 0);
    // A zero length is excused only when everything after it is zero too. One other byte makes it
    // an invalid length.
    not_all_zero.back() = 1;
    EXPECT_EQ(failure_with(not_all_zero), "journal frame length");
    Bytes unmarked_then_more = unmarked;
    // A zeroed marker is excused only in a frame that ends the file exactly; with a byte behind it
    // the frame is no longer the last thing written.
    unmarked_then_more.push_back(0);
    EXPECT_EQ(failure_with(unmarked_then_more), "journal commit marker");
    Bytes unmarked_middle = good;
    // Here a whole frame follows, and dropping the unmarked one would lose the committed block
    // behind it.
    std::fill(unmarked_middle.begin() + std::ptrdiff_t(second_end) - 8,
              unmarked_middle.begin() + std::ptrdiff_t(second_end), 0);
    EXPECT_EQ(failure_with(unmarked_middle), "journal commit marker");
    Bytes half_marker = good;
    // One altered byte leaves a marker that is neither complete nor all zeros, so it is not taken
    // for an unfinished append.
    half_marker.back() = 0;
    EXPECT_EQ(failure_with(half_marker), "journal commit marker");
}

TEST_F(Journal, AppendFlushesTheFrameBeforeItsMarker) {
    ChainBuilder builder;
    persist_journal(builder.state(), path());
    const std::uint64_t before = builder.state().journal_cursor->offset;
    builder.extend(1, owner(1));
    // Set up after the first write, so that the records cover the append alone.
    test::FlushProbe probe;
    persist_journal(builder.state(), path());
    const std::uint64_t after = builder.state().journal_cursor->offset;

    std::vector<test::FlushRecord> flushes = probe.records();
    ASSERT_EQ(flushes.size(), 2u);
    EXPECT_EQ(flushes[0].path, path());
    // The marker vouches for the bytes before it, so they must reach the device first. With a
    // single flush for both, a crash could leave a marker behind a frame with missing data, which
    // the loader would report as damage.
    EXPECT_EQ(flushes[0].size, after - 8) << "everything but the marker, from " << before;
    EXPECT_EQ(flushes[1].path, path());
    EXPECT_EQ(flushes[1].size, after);
}

TEST(FramePlanning, FillsFramesInOrderWithinTheLimit) {
    // A record is its 4-byte length and the block; every payload starts with 132 bytes.
    const std::uint64_t two_of_ten = 132 + 2 * 14;
    // Frames fill greedily without reordering. The limit of 160 leaves 28 bytes for records: sizes
    // 11 and 9 take 15 + 13 = 28 and share a frame, while 10 and 11 take 14 + 15 = 29 and do not.
    // An empty list still plans one frame, with no blocks, which is what a repair writes.
    struct {
        std::vector<std::uint64_t> sizes;
        std::uint64_t limit;
        std::vector<std::size_t> frames;
    } cases[] = {
        {{}, two_of_ten, {0}},
        {{10}, two_of_ten, {1}},
        {{10, 10}, two_of_ten, {2}},
        {{10, 10, 10}, two_of_ten, {2, 1}},
        {{10, 11, 10}, two_of_ten, {1, 1, 1}},
        {{11, 9, 10}, two_of_ten, {2, 1}},
        {{24, 10, 10, 10, 10}, two_of_ten, {1, 2, 2}},
        {{10, 10, 10}, 132 + 14, {1, 1, 1}},
        {{4'000'000, 4'000'000}, kMaxPayloadBytes, {2}},
    };
    for (const auto& c : cases) EXPECT_EQ(plan_frames(c.sizes, c.limit), c.frames);

    // The second record takes 25 + 4 = 29 bytes, more than an empty frame offers, so no split can
    // help.
    std::vector<std::uint64_t> too_big = {10, 25};
    EXPECT_EQ(failure_of([&] { plan_frames(too_big, two_of_ten); }), "journal frame limit");
    // Seventeen blocks of the largest size take two frames of the real limit.
    std::vector<std::uint64_t> largest(17, 4'000'000);
    // Sixteen records and the payload head take 16 * 4,000,004 + 132 = 64,000,196 bytes; a
    // seventeenth would need 68,000,200.
    EXPECT_EQ(plan_frames(largest), (std::vector<std::size_t>{16, 1}));
}

// The tip a chain reaches when its blocks are accepted in `ids` order from genesis.
Hash512 replayed_tip(const ChainState& source, std::span<const Hash512> ids) {
    ChainState replay(kLocalNet, ChainLimits{});
    for (const Hash512& id : ids) accept_block(replay, read_block_body(source, id));
    return replay.tip;
}

// Writes too big for one frame go out as chained frames; each one records the tip that
// loading up to its end yields, so the journal cut after any committed frame still loads.
TEST_F(Journal, BatchesBeyondOneFrameAreChainedFrames) {
    // Six blocks in frames of two. The second frame ends with the first block of the side branch,
    // while the tip is still the end of the first branch; the branch takes over in the third
    // frame.
    ChainBuilder builder;
    Block first = builder.add_block({.owner = owner(1)});
    builder.extend(2, owner(2));
    // A side branch that overtakes the first branch only with its last block, so that the
    // tips recorded in between differ from both the last block written and the final tip.
    builder.extend(3, owner(3), block_id(first.header));
    ChainState& state = builder.state();
    const std::uint64_t block_bytes = encode_block(read_block_body(state, state.tip)).size();
    // Relies on these blocks all encoding to the same size, which the file size check below
    // confirms.
    const std::uint64_t two_blocks = 132 + 2 * (4 + block_bytes);

    persist_journal(state, path(), two_blocks);
    ChainState loaded = load_journal(path(), kLocalNet);
    EXPECT_TRUE(same_chain(state, loaded));
    EXPECT_EQ(loaded.journal_cursor, state.journal_cursor);

    // Three frames of two blocks; every cut at a frame's end loads the prefix.
    const Bytes file = read_file(path());
    const std::uint64_t frame_bytes = kFrameOverheadBytes + two_blocks;
    ASSERT_EQ(file.size(), 73 + 3 * frame_bytes);
    for (std::size_t frames = 1; frames <= 3; ++frames) {
        SCOPED_TRACE(frames);
        write_file(path("cut"), ByteSpan(file).first(73 + frames * frame_bytes));
        ChainState prefix = load_journal(path("cut"), kLocalNet);
        // Held in a variable because the span on the next line points into it.
        const std::vector<Hash512> accepted = state.accepted.all();
        std::span<const Hash512> written = std::span(accepted).first(2 * frames);
        EXPECT_EQ(prefix.accepted, std::vector<Hash512>(written.begin(), written.end()));
        EXPECT_EQ(prefix.tip, replayed_tip(state, written));
    }

    // Appending chains frames the same way, after the committed ones.
    builder.extend(4, owner(4));
    persist_journal(state, path(), two_blocks);
    // Four more blocks make two more frames of two, five in all.
    EXPECT_EQ(std::filesystem::file_size(path()), 73 + 5 * frame_bytes);
    EXPECT_TRUE(same_chain(state, load_journal(path(), kLocalNet)));
    for (const Hash512& id : state.accepted) EXPECT_FALSE(state.entry(id).body);
}

TEST_F(Journal, FramePayloadRules) {
    // Hand-made frames after a valid header exercise the payload checks.
    Bytes header = journal_header(kLocalNet);
    Hash512 genesis = block_id(genesis_block(kLocalNet).header);
    // `encode_frame` adds a matching length, checksum and marker, so whatever fails below comes
    // from the payload itself.
    auto frame_with = [&](std::uint32_t count, ByteSpan records, const Hash512& tip) {
        ByteWriter payload(kMaxPayloadBytes);
        // The first field names the digest before this frame, which for the first one is the
        // header's hash.
        payload.put_bytes(sha3_512(header));
        payload.put_bytes(tip);
        payload.put_u32(count);
        payload.put_bytes(records);
        Bytes file = header;
        Bytes frame = encode_frame(std::move(payload).take());
        file.insert(file.end(), frame.begin(), frame.end());
        write_file(path("made"), file);
        return failure_of([&] { load_journal(path("made"), kLocalNet); });
    };
    EXPECT_EQ(frame_with(0, {}, genesis), "no failure");
    // The count is checked before any record is read; otherwise the empty record area would be
    // reported as truncated.
    EXPECT_EQ(frame_with(250'001, {}, genesis), "journal block count");
    // Two bytes cannot hold the 4-byte record length.
    EXPECT_EQ(frame_with(1, Bytes{1, 0}, genesis), "truncated journal payload");
    // The record declares ten bytes and one follows.
    EXPECT_EQ(frame_with(1, Bytes{10, 0, 0, 0, 1}, genesis), "truncated journal payload");
    // Little-endian 0x003D0901 is 4,000,001, one more than the largest block. The limit is checked
    // before the missing bytes are noticed, so a huge length is refused as such.
    EXPECT_EQ(frame_with(1, Bytes{0x01, 0x09, 0x3d, 0x00}, genesis), "journal block bytes");
    EXPECT_EQ(frame_with(0, Bytes{0}, genesis), "journal trailing payload");
    // The recorded tip must be the one replaying leads to, and with no blocks that is genesis.
    EXPECT_EQ(frame_with(0, {}, Hash512{}), "snapshot tip work");

    ChainBuilder builder;
    Block block = builder.make_block({});
    Bytes encoded = encode_block(block);
    ByteWriter record(10'000);
    record.put_blob(encoded);
    EXPECT_EQ(frame_with(1, std::move(record).take(), block_id(block.header)), "no failure");
    // The record length covers the extra byte, so the payload adds up and it is the block decoder
    // that objects.
    encoded.push_back(0);
    ByteWriter extra(10'000);
    extra.put_blob(encoded);
    EXPECT_EQ(frame_with(1, std::move(extra).take(), genesis), "trailing data");
}

TEST_F(Journal, FailedWritesLeaveTheStateAsItWas) {
    ChainBuilder builder;
    builder.extend(1);
    ChainState& state = builder.state();
    persist_journal(state, path());
    // Leaves one block unwritten, its body still in memory, so the failing writes below have
    // something to lose.
    builder.extend(1, owner(9));
    const std::optional<JournalCursor> cursor = state.journal_cursor;
    const std::uint64_t resident = state.used_body_bytes;
    ASSERT_GT(resident, 0u);

    // The file grew behind the state's back.
    Bytes grown = read_file(path());
    // One byte is enough: the file no longer has the size the cursor recorded, and appending could
    // overwrite what someone else wrote.
    grown.push_back(0);
    write_file(path(), grown);
    EXPECT_EQ(failure_of([&] { persist_journal(state, path()); }), "journal changed since load");
    EXPECT_EQ(read_file(path()), grown);
    EXPECT_EQ(state.journal_cursor, cursor);
    EXPECT_EQ(state.used_body_bytes, resident);
    // The body must stay until a write succeeds, since this is its only copy.
    EXPECT_TRUE(state.tip_entry().body);

    // A rewrite into a missing directory.
    EXPECT_EQ(failure_of([&] { persist_journal(state, path("missing/chain")); }),
              "cannot create file; existing files are never overwritten");
    // The new path must not be taken over before the new file exists; reads and later appends
    // still depend on the old one.
    EXPECT_EQ(state.journal_cursor, cursor);
    EXPECT_EQ(state.body_store_path, path());
    EXPECT_EQ(state.used_body_bytes, resident);
}

TEST_F(Journal, RewritingElsewhereAndRefusingUnrelatedJournals) {
    ChainBuilder builder;
    builder.extend(3);
    persist_journal(builder.state(), path("a"));
    ChainState loaded = load_journal(path("a"), kLocalNet);

    // A path other than the current one gets a complete journal, with the bodies read back from
    // the old file, and the state then moves to it.
    persist_journal(loaded, path("b"));
    EXPECT_EQ(loaded.body_store_path, path("b"));
    Bytes b = read_file(path("b"));
    // In the check below, 73 + 4 + 128 skips the header, the frame length and two 64-byte hashes,
    // and lands on the low byte of the block count.
    EXPECT_EQ(b.size(), loaded.journal_cursor->offset);
    // One frame holding every accepted block.
    EXPECT_EQ(b[73 + 4 + 128], 3);
    // With the old file gone, this read succeeds only if the body positions now refer to the new
    // one.
    std::filesystem::remove(path("a"));
    EXPECT_NO_THROW(read_block_body(loaded, loaded.tip));

    write_file(path("a"), Bytes{1});
    // The state has moved on to the other file, so whatever now stands at its former path is
    // treated as foreign and left untouched.
    EXPECT_EQ(failure_of([&] { persist_journal(loaded, path("a")); }),
              "refusing to replace an unrelated existing journal");
    EXPECT_EQ(read_file(path("a")), Bytes{1});
}

TEST_F(Journal, AlteredBodyIsCaughtWhenReadBack) {
    ChainBuilder builder;
    builder.extend(2);
    persist_journal(builder.state(), path());
    ChainState loaded = load_journal(path(), kLocalNet);
    const BlockIndexEntry& tip = loaded.tip_entry();
    Bytes bytes = read_file(path());
    // The change comes after loading, so the checksums verified then cannot reveal it; the body
    // has to be checked again on each read.
    bytes[tip.body_offset + 10] ^= 1;
    write_file(path(), bytes);
    EXPECT_EQ(failure_of([&] { read_block_body(loaded, loaded.tip); }),
              "block body store checksum");
    EXPECT_EQ(failure_of([&] { read_block_body(loaded, Hash512{}); }), "unknown block");
    // A loaded state keeps no body in memory to fall back on, so losing the file makes the read
    // fail.
    std::filesystem::remove(path());
    EXPECT_EQ(failure_of([&] { read_block_body(loaded, loaded.tip); }), "block body store open");
}

}  // namespace
}  // namespace vorn
