#include <gtest/gtest.h>

#include <filesystem>

#include "core/digest.hpp"
#include "storage/block_body.hpp"
#include "storage/journal_files.hpp"
#include "storage/journal_format.hpp"
#include "storage/journal_loader.hpp"
#include "storage/journal_writer.hpp"
#include "storage/snapshot_loader.hpp"
#include "storage/snapshot_writer.hpp"
#include "storage/state_store.hpp"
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

std::uint64_t size_of(const std::string& path) {
    return std::filesystem::file_size(path);
}

// The running digest a journal file ends at: the checksum its last frame carries.
Hash512 final_digest(const Bytes& file) {
    Hash512 digest;
    std::copy_n(file.end() - std::ptrdiff_t(kCommitMarker.size() + digest.size()), digest.size(),
                digest.begin());
    return digest;
}

// Chains written one block a frame into files that hold three such frames (two behind the
// longer header of a continuation), so that a handful of blocks spans several files.
class ChainFiles : public ::testing::Test {
protected:
    std::string chain(const std::string& name = "chain") const { return dir_.file(name); }
    std::string file(std::uint32_t sequence, const std::string& name = "chain") const {
        return journal_file_path(chain(name), sequence);
    }

    JournalWriteLimits limits() {
        if (!frame_bytes_) {
            ChainBuilder sizing;
            sizing.extend(1, owner(1));
            const ChainState& state = sizing.state();
            frame_bytes_ = kFrameOverheadBytes + kPayloadHeaderBytes + kFrameLengthBytes +
                           encode_block(read_block_body(state, state.tip)).size();
        }
        return JournalWriteLimits{kMaxPayloadBytes, kJournalHeaderBytes + 3 * frame_bytes_};
    }

    // Blocks added and written one at a time, as a node appends them.
    void grow(ChainBuilder& builder, int blocks, const std::string& name = "chain",
              std::uint8_t first_owner = 1) {
        for (int i = 0; i < blocks; ++i) {
            builder.extend(1, owner(std::uint8_t(first_owner + i)));
            persist_journal(builder.state(), chain(name), limits());
        }
    }

    std::string load_failure(const std::string& name = "chain") const {
        return failure_of([&] { load_journal(chain(name), kLocalNet); });
    }

    test::TemporaryDirectory dir_;
    std::uint64_t frame_bytes_ = 0;
};

TEST_F(ChainFiles, AChainOutgrowingItsFileGoesOnInContinuationsThatLoadAsOne) {
    ChainBuilder builder;
    grow(builder, 8);
    const ChainState& state = builder.state();

    // Three frames in CHAIN, then two a continuation: CHAIN.2, CHAIN.3 and one in CHAIN.4.
    ASSERT_EQ(journal_file_count(chain()), 4u);
    for (std::uint32_t sequence = 1; sequence <= 4; ++sequence) {
        EXPECT_LE(size_of(file(sequence)), limits().max_file_bytes) << sequence;
    }
    const Bytes first = read_file(file(1));
    const Bytes second = read_file(file(2));
    EXPECT_EQ(Bytes(second.begin(), second.begin() + kContinuationHeaderBytes),
              continuation_header(kLocalNet, 2, first.size(), final_digest(first)));

    ChainState loaded = load_journal(chain(), kLocalNet);
    EXPECT_TRUE(same_chain(state, loaded));
    EXPECT_EQ(loaded.journal_cursor, state.journal_cursor);
    EXPECT_EQ(unpack_journal_position(loaded.journal_cursor->offset).file, 4u);
    for (const Hash512& id : loaded.accepted) {
        EXPECT_EQ(block_id(read_block_body(loaded, id).header), id);
    }

    // CHAIN on its own is still a journal by the format's rules: the chain's first blocks.
    write_file(chain("alone"), first);
    EXPECT_EQ(load_journal(chain("alone"), kLocalNet).accepted,
              (std::vector<Hash512>{state.accepted[0], state.accepted[1], state.accepted[2]}));

    // A batch written whole at a new path spans files too, in frames of several blocks.
    ChainState copy = load_journal(chain(), kLocalNet);
    persist_journal(copy, chain("whole"), limits());
    EXPECT_EQ(journal_file_count(chain("whole")), 2u);
    ChainState whole = load_journal(chain("whole"), kLocalNet);
    EXPECT_TRUE(same_chain(copy, whole));
    EXPECT_EQ(whole.accepted, state.accepted);
}

// What a crash leaves: only ever at the end of the last file, which is where it is ignored
// and overwritten.
TEST_F(ChainFiles, OnlyTheLastFilesTailIsRepaired) {
    ChainBuilder builder;
    grow(builder, 4);  // CHAIN full, one frame in CHAIN.2
    const ChainState& state = builder.state();
    const Block fourth = read_block_body(state, state.accepted[3]);
    const Bytes second = read_file(file(2));

    // The kill came during the first append to CHAIN.2: its header alone, or a torn frame.
    for (const std::size_t kept : {kContinuationHeaderBytes, second.size() - 20}) {
        SCOPED_TRACE(kept);
        write_file(file(2), ByteSpan(second).first(kept));
        ChainState loaded = load_journal(chain(), kLocalNet);
        EXPECT_EQ(loaded.accepted.size(), 3u);
        EXPECT_EQ(unpack_journal_position(loaded.journal_cursor->offset),
                  (JournalPosition{2, kContinuationHeaderBytes}));
        accept_block(loaded, fourth);
        persist_journal(loaded, chain(), limits());
        EXPECT_EQ(read_file(file(2)), second);
        EXPECT_TRUE(same_chain(state, load_journal(chain(), kLocalNet)));
    }
}

TEST_F(ChainFiles, TheWriterCutsATornTailBeforeContinuingAFile) {
    ChainBuilder builder;
    grow(builder, 3);
    // A crashed append left half a frame in the full CHAIN; the next frame goes to CHAIN.2.
    Bytes torn = read_file(file(1));
    const Bytes half_frame(torn.begin() + kJournalHeaderBytes,
                           torn.begin() + std::ptrdiff_t(kJournalHeaderBytes + frame_bytes_ / 2));
    torn.insert(torn.end(), half_frame.begin(), half_frame.end());
    write_file(file(1), torn);
    builder.state().journal_cursor = load_journal(chain(), kLocalNet).journal_cursor;
    grow(builder, 1);

    EXPECT_EQ(journal_file_count(chain()), 2u);
    EXPECT_EQ(size_of(file(1)), torn.size() - frame_bytes_ / 2);
    EXPECT_TRUE(same_chain(builder.state(), load_journal(chain(), kLocalNet)));
}

TEST_F(ChainFiles, DamagedMissingAndForeignFilesAreErrorsNamingTheFile) {
    ChainBuilder other;
    grow(other, 8, "other", 50);
    ChainBuilder builder;
    grow(builder, 8);
    const Bytes first = read_file(file(1));
    const Bytes second = read_file(file(2));

    struct Case {
        const char* name;
        std::function<void()> damage;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a continuation missing below the last", [&] { std::filesystem::remove(file(2)); },
         "journal continuation missing: " + file(2)},
        {"a continuation of another chain",
         [&] {
             std::filesystem::copy_file(file(2, "other"), file(2),
                                        std::filesystem::copy_options::overwrite_existing);
         },
         "journal continuation does not follow: " + file(2)},
        {"a continuation cut inside its header",
         [&] { write_file(file(2), ByteSpan(second).first(40)); },
         "journal continuation does not follow: " + file(2)},
        {"an earlier file grown past its last frame",
         [&] {
             Bytes grown = first;
             grown.push_back(0);
             write_file(file(1), grown);
         },
         "journal file torn: " + file(1)},
        {"an earlier file whose last frame lost its marker",
         [&] {
             Bytes unmarked = first;
             std::fill(unmarked.end() - 8, unmarked.end(), 0);
             write_file(file(1), unmarked);
         },
         "journal file torn: " + file(1)},
        {"a frame of a continuation altered",
         [&] {
             Bytes altered = second;
             altered[kContinuationHeaderBytes + frame_bytes_ - 20] ^= 1;
             write_file(file(2), altered);
         },
         "journal committed checksum: " + file(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        EXPECT_EQ(load_failure(), c.expected);
        write_file(file(1), first);
        write_file(file(2), second);
    }
    EXPECT_TRUE(same_chain(builder.state(), load_journal(chain(), kLocalNet)));

    // A body read from a file that has gone names it too.
    ChainState loaded = load_journal(chain(), kLocalNet);
    std::filesystem::remove(file(3));
    EXPECT_EQ(failure_of([&] { read_block_body(loaded, loaded.accepted[5]); }),
              "journal continuation missing: " + file(3));
}

// The fork point lies in CHAIN; the branch that overtakes is written into the last file, and
// the store, which reads back the blocks leaving the active chain, follows.
TEST_F(ChainFiles, AReorganisationForkingInAnEarlierFileLoadsAndStoresAlike) {
    ChainBuilder builder;
    grow(builder, 7);
    ChainState& state = builder.state();
    std::string note;
    StateStore store = StateStore::open_for_writing(chain(), note);
    // As the node does, the transaction ids acceptance kept go once recorded, so the store
    // reads the blocks that leave the active chain back from their files.
    auto commit = [&] {
        store.commit(state);
        for (const Hash512& id : state.accepted) state.index.held_entry(id).txids.clear();
    };
    commit();

    const Hash512 fork = state.accepted[1];
    builder.extend(7, owner(40), fork);
    persist_journal(state, chain(), limits());
    ASSERT_EQ(state.tip, state.accepted.back());
    commit();

    ChainState replayed = load_journal(chain(), kLocalNet);
    EXPECT_TRUE(same_chain(state, replayed));
    std::string why;
    std::optional<ChainState> stored = store.load(chain(), kLocalNet, why);
    ASSERT_TRUE(stored) << why;
    SequentialSignatureChecker signatures;
    replay_journal_tail(*stored, chain(), signatures);
    EXPECT_TRUE(same_chain(replayed, *stored));
    EXPECT_TRUE(store.matches_journal_end(chain(), kLocalNet));
}

TEST_F(ChainFiles, TheStoreFollowsItsPositionAcrossFilesAndNamesALostLastFile) {
    ChainBuilder builder;
    grow(builder, 4);  // the store's position lies in CHAIN.2
    std::string note;
    StateStore store = StateStore::open_for_writing(chain(), note);
    store.commit(builder.state());
    grow(builder, 4);  // then the node stopped before its next commit: frames in CHAIN.2 to .4

    SequentialSignatureChecker signatures;
    std::string why;
    std::optional<ChainState> stored = store.load(chain(), kLocalNet, why);
    ASSERT_TRUE(stored) << why;
    replay_journal_tail(*stored, chain(), signatures);
    EXPECT_TRUE(same_chain(builder.state(), *stored));
    EXPECT_EQ(stored->journal_cursor, builder.state().journal_cursor);
    EXPECT_FALSE(store.matches_journal_end(chain(), kLocalNet));

    // An earlier file that no longer links to the next is not served from the store.
    const Bytes second = read_file(file(2));
    Bytes relinked = second;
    relinked[kContinuationSizeOffset] ^= 1;
    write_file(file(2), relinked);
    EXPECT_FALSE(store.load(chain(), kLocalNet, why));
    EXPECT_EQ(why, "store does not match the journal");
    write_file(file(2), second);

    // Replaying without the file that holds the store's position would drop its blocks.
    store.commit(builder.state());
    std::filesystem::remove(file(4));
    EXPECT_EQ(failure_of([&] { store.load(chain(), kLocalNet, why); }),
              "journal continuation missing: " + file(4));
}

TEST_F(ChainFiles, ASnapshotBecomesAJournalOfSeveralFilesOverStaleContinuations) {
    ChainBuilder builder;
    grow(builder, 8, "source");
    write_file(chain(), snapshot_of(builder.state()));
    // Continuations left beside a snapshot belong to no chain; more of them than the new
    // journal needs must not be read after it.
    for (std::uint32_t sequence = 2; sequence <= 6; ++sequence) {
        write_file(file(sequence), Bytes{1, 2, 3});
    }
    ChainState loaded = load_snapshot(chain(), kLocalNet);
    persist_journal(loaded, chain(), limits());

    EXPECT_EQ(journal_file_count(chain()), 2u);
    ChainState journal = load_journal(chain(), kLocalNet);
    EXPECT_TRUE(same_chain(loaded, journal));
    EXPECT_EQ(journal.accepted, builder.state().accepted);
    EXPECT_EQ(journal.tip, builder.state().tip);

    // Where there is no chain file, a continuation is someone else's: nothing is written.
    write_file(file(2, "fresh"), Bytes{1});
    ChainState fresh = load_journal(chain(), kLocalNet);
    EXPECT_EQ(failure_of([&] { persist_journal(fresh, chain("fresh"), limits()); }),
              "refusing to replace an unrelated existing journal");
    EXPECT_FALSE(std::filesystem::exists(chain("fresh")));
}

}  // namespace
}  // namespace vorn
