/*
 * Tests the peer store, its file and the scheduler that picks peers from it. A peer enters as
 * discovered, with the address that named it as its source, or as configured, which exempts it
 * from the quotas. Its first success marks it verified and writes the file; failures push back its
 * next attempt and may remove it. The file holds verified peers only, so whatever is loaded from
 * it starts out verified. The tests pass the time in as milliseconds and reopen the file to see
 * what was really written.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/byte_writer.hpp"
#include "core/digest.hpp"
#include "core/genesis.hpp"
#include "core/network_profile.hpp"
#include "net/peer_scheduler.hpp"
#include "net/peer_store.hpp"
#include "platform/socket.hpp"
#include "storage/private_file.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temporary_directory.hpp"

namespace vorn::net {
namespace {

using test::failure_of;

// Two ports on one host: the store has to refuse both, yet may accept other ports at that address.
const std::vector<Endpoint> kSelf = {{"10.0.0.2", 5000, false}, {"10.0.0.2", 5001, false}};
// The address that told the node of a candidate.
constexpr std::uint32_t kTeller = 0x0A00'0063;  // 10.0.0.99

// The fields of a store file; `bytes` lays them out and seals them with the checksum.
struct StoreFile {
    // The defaults describe a valid, empty file for the lan scope, so a test changes only the
    // field it is about.
    std::string magic = "VRPR";
    std::uint8_t version = 1;
    std::uint32_t network = kProfile.network;
    std::uint32_t scope = 1;
    Hash512 genesis = block_id(genesis_block(kProfile.network).header);
    // Left unset, the count follows the entries; a test sets it to make the header disagree with
    // them.
    std::optional<std::uint32_t> count;
    std::vector<std::pair<std::string, std::uint32_t>> entries;

    // The checksum is the SHA3-512 of everything before it, so a field changed before this call
    // still gets a matching seal.
    Bytes bytes() const {
        ByteWriter writer(4'096);
        writer.put_bytes(as_bytes(magic));
        writer.put_bytes(Bytes{version});
        writer.put_u32(network);
        writer.put_u32(scope);
        writer.put_bytes(genesis);
        writer.put_u32(count.value_or(std::uint32_t(entries.size())));
        for (const auto& [host, port] : entries) {
            // The parse result is used unchecked, so hosts in these tests must be numeric IPv4
            // addresses.
            writer.put_u32(*platform::parse_ipv4(host));
            writer.put_u32(port);
        }
        Bytes content = std::move(writer).take();
        Hash512 checksum = sha3_512(content);
        content.insert(content.end(), checksum.begin(), checksum.end());
        return content;
    }
};

class PeerStoreTest : public ::testing::Test {
protected:
    // Each call reads the file afresh, which is how tests compare a store in memory with what
    // reached the disk.
    PeerStore open(DiscoveryScope scope = DiscoveryScope::lan) {
        return PeerStore::open(path_, scope, kSelf);
    }
    void write(ByteSpan bytes) {
        // Several cases write to the same path in turn, so the previous file is removed first.
        std::filesystem::remove(path_);
        write_new_private_file(path_, bytes);
    }
    std::string failure_opening(ByteSpan bytes) {
        write(bytes);
        return failure_of([&] { open(); });
    }

    // Must be declared before `path_`, whose initialiser uses it.
    test::TemporaryDirectory dir_;
    std::string path_ = dir_.file("chain.peers-lan");
};

TEST_F(PeerStoreTest, MissingFileGivesAnEmptyStoreAndAnEmptyFileIs145Bytes) {
    PeerStore store = open();
    EXPECT_TRUE(store.list_all().empty());
    // Opening does not create the file; only a save does.
    EXPECT_FALSE(std::filesystem::exists(path_));
    store.save();
    // The header takes 4 + 1 + 4 + 4 + 64 + 4 = 81 bytes, and the checksum adds 64.
    EXPECT_EQ(std::filesystem::file_size(path_), 145u);
    EXPECT_TRUE(open().list_all().empty());
}

TEST_F(PeerStoreTest, FileChecksInTheirOrder) {
    auto with = [](auto change) {
        // Starts from a valid file with one entry and applies the change before sealing. The
        // checksum therefore matches and the check under test is reached.
        StoreFile file{.entries = {{"10.0.0.7", 4000}}};
        change(file);
        return file.bytes();
    };
    // At 144 bytes it is one short of the smallest possible file, so it fails before the checksum
    // is looked at.
    Bytes short_file = StoreFile{}.bytes();
    short_file.pop_back();
    Bytes flipped = with([](StoreFile&) {});
    flipped[0] ^= 1;  // the magic, yet the checksum speaks first
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {short_file, "peer store size"},
        {flipped, "peer store checksum"},
        {with([](StoreFile& f) { f.magic = "VRPX"; }), "peer store format"},
        {with([](StoreFile& f) { f.version = 2; }), "peer store format"},
        {with([](StoreFile& f) { f.network ^= 1; }), "peer store network"},
        {with([](StoreFile& f) { f.scope = 0; }), "peer store scope mismatch"},
        {with([](StoreFile& f) { f.genesis[5] ^= 1; }), "peer store genesis"},
        {with([](StoreFile& f) { f.count = 2; }), "peer store count or size"},
        {with([](StoreFile& f) {
             // The count agrees with the 65 entries, so it is the limit of 64 that refuses them,
             // before any of them is found to be a duplicate.
             f.entries.assign(65, {"10.0.0.7", 4000});
         }),
         "peer store count or size"},
        {with([](StoreFile& f) { f.entries.front().second = 80; }), "peer store port"},
        {with([](StoreFile& f) { f.entries.front().second = 65536; }), "peer store port"},
        {with([](StoreFile& f) { f.entries.front().first = "127.0.0.1"; }),
         "peer store address scope"},
        {with([](StoreFile& f) {
             f.entries.push_back({"10.0.0.7", 4000});
         }),
         "duplicate peer store entry"},
    };
    for (const auto& [bytes, message] : cases) {
        EXPECT_EQ(failure_opening(bytes), message) << message;
    }
    // A scope the caller gets wrong has its own message, distinct from the mismatch reported for a
    // file of another scope.
    EXPECT_EQ(failure_of([&] { PeerStore::open(path_, DiscoveryScope(3), kSelf); }),
              "peer store scope");
}

TEST_F(PeerStoreTest, LoadedPeersAreVerifiedAndTheNodesOwnEndpointsAreDropped) {
    // An own endpoint in the file is not an error: it is left out and the rest loads.
    write(StoreFile{.entries = {{"10.0.0.2", 5001}, {"10.0.0.7", 4000}, {"192.168.5.5", 4000}}}
              .bytes());
    PeerStore store = open();
    const std::vector<Endpoint> expected = {{"10.0.0.7", 4000, false},
                                            {"192.168.5.5", 4000, false}};
    EXPECT_EQ(store.list_all(), expected);
    EXPECT_EQ(store.list_verified(), expected);
    // Saving writes the list without the dropped endpoint, and the result loads again.
    store.save();
    EXPECT_EQ(open().list_all(), expected);
}

TEST_F(PeerStoreTest, AdmissionOfCandidates) {
    PeerStore store = open();
    EXPECT_FALSE(store.add({"127.0.0.1", 4000, false}, kTeller));  // outside lan scope
    EXPECT_FALSE(store.add({"10.0.0.2", 5000, false}, kTeller));   // the node itself
    EXPECT_FALSE(store.add({"10.0.0.9", 1000, false}, kTeller));   // no node's port
    EXPECT_TRUE(store.add({"10.0.0.9", 4000, true}, kTeller));
    // Stored in the scope's form; a second add changes nothing.
    EXPECT_EQ(store.list_all(), std::vector<Endpoint>({{"10.0.0.9", 4000, false}}));
    // The repeat names another source, but the entry keeps the first one, so a peer goes on
    // counting against whoever told of it first.
    EXPECT_FALSE(store.add({"10.0.0.9", 4000, false}, kTeller + 1));
    EXPECT_EQ(store.entries().begin()->second.source, kTeller);

    // Eight peers from each of eight sources fill it.
    for (std::uint16_t port = 4001; store.list_all().size() < 64; ++port) {
        // Spreading the sources by port modulo eight gives each exactly eight of the ports 4000 to
        // 4063. Port 4000 was already placed by kTeller, which is the source for remainder zero.
        ASSERT_TRUE(store.add({"10.0.0.9", port, false}, kTeller + port % 8));
    }
    // This source has placed nothing yet, so only the full store can be the reason for the
    // refusal.
    EXPECT_FALSE(store.add({"10.1.1.1", 4000, false}, kTeller + 100));
}

TEST_F(PeerStoreTest, OneSourcePlacesAtMostEightPeersInEveryScope) {
    struct Case {
        DiscoveryScope scope;
        std::function<std::string(int)> host;
    };
    const std::vector<Case> cases = {
        {DiscoveryScope::loopback, [](int) { return "127.0.0.1"; }},
        {DiscoveryScope::lan, [](int) { return "10.0.0.9"; }},
        // Each in a /16 of its own, which that rule alone would let in.
        {DiscoveryScope::public_network, [](int i) { return "8." + std::to_string(i) + ".0.1"; }},
    };
    for (const Case& c : cases) {
        // One file name can serve all three scopes only because nothing here writes it: a file
        // saved under one scope would be refused under the next.
        PeerStore store = PeerStore::open(dir_.file("scoped"), c.scope, kSelf);
        int i = 0;
        for (; i < 8; ++i) {
            EXPECT_TRUE(store.add({c.host(i), std::uint16_t(4000 + i), false}, kTeller));
        }
        // `i` is 8 after the loop, so this is the source's ninth peer. The same endpoint is
        // accepted from another source on the next line, which shows that the quota was the
        // obstacle.
        EXPECT_FALSE(store.add({c.host(i), std::uint16_t(4000 + i), false}, kTeller));
        EXPECT_TRUE(store.add({c.host(i), std::uint16_t(4000 + i), false}, kTeller + 1));
        // Configured peers are no source's.
        EXPECT_EQ(store.add_configured({c.host(++i), std::uint16_t(4000 + i), false}),
                  PeerStore::Placement::stored);
        // Eight from the first source, one from the second and one configured.
        EXPECT_EQ(store.list_all().size(), 10u);
    }
}

TEST_F(PeerStoreTest, PublicScopeTakesFourDiscoveredPeersPerSlash16) {
    PeerStore store =
        PeerStore::open(dir_.file("chain.peers-public"), DiscoveryScope::public_network, kSelf);
    for (int host = 1; host <= 4; ++host) {
        // Each peer has a source of its own, so the quota per source plays no part.
        EXPECT_TRUE(store.add({"8.8.0." + std::to_string(host), 4000, false}, kTeller + host));
    }
    EXPECT_FALSE(store.add({"8.8.200.1", 4000, false}, kTeller));
    EXPECT_EQ(store.add_configured({"8.8.200.1", 4000, false}), PeerStore::Placement::stored);
    EXPECT_TRUE(store.add({"8.9.0.1", 4000, false}, kTeller));
    // The peers were added with the flag off; public scope stores them with it on, just as lan
    // scope clears it.
    EXPECT_TRUE(store.list_all().front().public_ok);
}

TEST_F(PeerStoreTest, AConfiguredPeerIsStoredWhateverTheStoreHolds) {
    StoreFile full;
    // Ports 4000 to 4063 make 64 entries, the most a store holds, and all count as verified once
    // loaded.
    for (std::uint32_t port = 4000; port < 4064; ++port) full.entries.push_back({"10.0.0.7", port});
    write(full.bytes());
    PeerStore store = open();
    ASSERT_EQ(store.list_all().size(), 64u);
    const Endpoint failing{"10.0.0.7", 4010, false};
    // One failure is enough to single this entry out, since the other 63 have none.
    store.record_failure(failing, 0);

    // The verified entry with the most failures makes room.
    const Endpoint honest{"10.0.0.8", 4000, false};
    EXPECT_EQ(store.add_configured(honest), PeerStore::Placement::stored);
    EXPECT_TRUE(store.contains(honest));
    EXPECT_FALSE(store.contains(failing));
    EXPECT_EQ(store.list_all().size(), 64u);
    // Then an unverified one, before any verified.
    store.add({"10.0.0.9", 4000, false}, kTeller);  // refused: full
    // The full store takes in no stranger, so the test clears the flag on a loaded entry to get an
    // unverified one. It has no failures, which shows that being unverified is enough to be
    // chosen.
    store.entries().at({"10.0.0.7", 4011, false}).verified = false;
    EXPECT_EQ(store.add_configured({"10.0.0.8", 4001, false}), PeerStore::Placement::stored);
    EXPECT_FALSE(store.contains({"10.0.0.7", 4011, false}));
    EXPECT_TRUE(store.contains({"10.0.0.7", 4012, false}));

    // A stored peer named on the command line becomes configured.
    EXPECT_EQ(store.add_configured({"10.0.0.7", 4012, false}), PeerStore::Placement::stored);
    EXPECT_TRUE(store.entries().at({"10.0.0.7", 4012, false}).configured);
    // Two distinct results let the caller tell the node's own address from one that the scope does
    // not admit.
    EXPECT_EQ(store.add_configured({"10.0.0.2", 5000, false}), PeerStore::Placement::own_endpoint);
    EXPECT_EQ(store.add_configured({"127.0.0.1", 4000, false}),
              PeerStore::Placement::outside_scope);
}

TEST_F(PeerStoreTest, FailuresBackOffAndRemoveOnlyUnverifiedStrangers) {
    PeerStore store = open();
    const Endpoint stranger{"10.0.0.7", 4000, false};
    const Endpoint configured{"10.0.0.8", 4000, false};
    store.add(stranger, kTeller);
    store.add_configured(configured);

    store.record_failure(stranger, 1'000);
    EXPECT_EQ(store.entries().at(stranger).backoff.next_attempt, 3'000);
    // The second wait is doubled and counted from the time of the failure: 1,000 + 4,000.
    store.record_failure(stranger, 1'000);
    EXPECT_EQ(store.entries().at(stranger).backoff.next_attempt, 5'000);
    // The third failure in a row removes a peer that has never answered and that nobody
    // configured.
    store.record_failure(stranger, 1'000);
    EXPECT_FALSE(store.contains(stranger));

    const std::vector<std::int64_t> waits = {2'000,   4'000,   8'000,   16'000,  32'000, 64'000,
                                             128'000, 256'000, 300'000, 300'000, 300'000};
    std::int64_t now = 0;
    // The clock moves to the end of each wait, so every failure falls at the moment the peer is
    // due. This peer has never answered either, yet being configured keeps it through eleven
    // failures.
    for (std::int64_t wait : waits) {
        store.record_failure(configured, now);
        EXPECT_EQ(store.entries().at(configured).backoff.next_attempt, now + wait);
        now += wait;
    }
    // The count stops at nine, where doubling has already passed the cap: 2,000 × 256 is 512,000,
    // against 300,000.
    EXPECT_EQ(store.entries().at(configured).backoff.failures, 9u);
    store.record_success(configured, 10'000);
    EXPECT_EQ(store.entries().at(configured).backoff.failures, 0u);
    EXPECT_EQ(store.entries().at(configured).backoff.next_attempt, 10'500);
}

TEST_F(PeerStoreTest, AVerifiedPeerThatKeepsFailingGoesOnlyWhileOthersAnswer) {
    const Endpoint gone{"10.0.0.7", 4000, false};
    const Endpoint other{"10.0.0.8", 4000, false};
    struct Case {
        const char* name;
        // When the five failures happen, and when the other peer answers (-1: never).
        std::vector<std::int64_t> failures;
        std::int64_t other_answers;
        bool evicted;
    };
    // Eviction needs five failures, at least 30,000 ms from first to last, and an answer from
    // another peer within that run. So a run from 0 to 30,000 evicts but one ending at 29,999 does
    // not, and an answer at 500 is too early for a run that starts at 1,000.
    const std::vector<Case> cases = {
        {"five over thirty seconds while another answers",
         {0, 2'000, 6'000, 14'000, 30'000},
         20'000,
         true},
        {"four are not enough", {0, 2'000, 6'000, 30'000}, 20'000, false},
        {"five within thirty seconds", {0, 2'000, 6'000, 14'000, 29'999}, 20'000, false},
        {"nobody answers: this node may be the one cut off",
         {0, 2'000, 6'000, 14'000, 30'000},
         -1,
         false},
        {"the other answered only before", {1'000, 3'000, 7'000, 15'000, 31'000}, 500, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // A file of its own for each case: under Wine a file that the store replaced cannot
        // be removed by the test at once.
        path_ = dir_.file("case" + std::to_string(i) + ".peers-lan");
        write(StoreFile{.entries = {{"10.0.0.7", 4000}, {"10.0.0.8", 4000}}}.bytes());
        PeerStore store = open();
        // With -1 the answer counts as already given, so the loop never records a success.
        bool answered = c.other_answers < 0;
        for (std::int64_t at : c.failures) {
            // Events are replayed in time order: the answer at 20,000 is recorded after the
            // failure at 14,000 and before the one at 30,000.
            if (!answered && c.other_answers <= at) {
                store.record_success(other, c.other_answers);
                answered = true;
            }
            store.record_failure(gone, at);
        }
        EXPECT_EQ(!store.contains(gone), c.evicted) << c.name;
        // Reopening shows that an eviction also reaches the file; otherwise the peer would be back
        // after a restart.
        EXPECT_EQ(open().contains(gone), !c.evicted) << c.name;
    }
    // A configured peer stays whatever happens.
    path_ = dir_.file("configured.peers-lan");
    write(StoreFile{.entries = {{"10.0.0.7", 4000}, {"10.0.0.8", 4000}}}.bytes());
    PeerStore store = open();
    // The peer was loaded as verified; this call adds the configured mark to it.
    store.add_configured(gone);
    store.record_success(other, 1);
    for (std::int64_t at = 2; at < 400'000; at += 40'000) store.record_failure(gone, at);
    EXPECT_TRUE(store.contains(gone));
}

TEST_F(PeerStoreTest, TheFirstSuccessOfAPeerWritesTheFileAndLaterOnesDoNot) {
    PeerStore store = open();
    const Endpoint peer{"10.0.0.7", 4000, false};
    store.add(peer, kTeller);
    store.add({"10.0.0.8", 4000, false}, kTeller);
    store.record_success(peer, 0);
    EXPECT_EQ(open().list_all(), std::vector<Endpoint>{peer});

    // With the file gone, a second write would show itself by creating it again.
    std::filesystem::remove(path_);
    store.record_success(peer, 1'000);
    EXPECT_FALSE(std::filesystem::exists(path_));

    // A verified peer outlives a short run of failures.
    for (int i = 0; i < 5; ++i) store.record_failure(peer, 2'000);
    EXPECT_TRUE(store.contains(peer));
}

TEST_F(PeerStoreTest, AFailedWriteIsAPeerStorageFailure) {
    // The directory is absent, but opening succeeds, because a missing file simply means an empty
    // store. The trouble shows at the first write.
    PeerStore store =
        PeerStore::open(dir_.file("missing/chain.peers-lan"), DiscoveryScope::lan, kSelf);
    store.add({"10.0.0.7", 4000, false}, kTeller);
    try {
        // This is the peer's first success, and so the call that writes the file.
        store.record_success({"10.0.0.7", 4000, false}, 0);
        FAIL() << "no failure";
    } catch (const PeerStorageFailure& failure) {
        // Only the prefix is compared, as the reason after it may differ between platforms.
        EXPECT_TRUE(std::string(failure.what()).starts_with("peer store write failed: "))
            << failure.what();
    }
}

// The scheduler's picks, parked as the node parks every peer it starts an exchange with.
std::vector<Endpoint> start(PeerStore& store, std::int64_t now_ms, std::size_t slots) {
    // The scheduler numbers its picks but does not park them. Without the parking here, the next
    // call could pick the same peers again.
    std::vector<Endpoint> picked = schedule(store, now_ms, slots);
    for (const Endpoint& peer : picked) store.entries().at(peer).backoff.park();
    return picked;
}

TEST_F(PeerStoreTest, SchedulerServesTheLongestWaitingDuePeersFirst) {
    PeerStore store = open();
    const Endpoint a{"10.0.0.5", 4000, false}, b{"10.0.0.6", 4000, false},
        c{"10.0.0.7", 4000, false}, waiting{"10.0.0.8", 4000, false};
    for (const Endpoint& peer : {a, b, c, waiting}) store.add(peer, kTeller);
    // A lower number means a longer wait, so the order is a, c, b, whatever the order of the
    // addresses.
    store.entries().at(a).scheduled_sequence = 0;
    store.entries().at(b).scheduled_sequence = 5;
    store.entries().at(c).scheduled_sequence = 2;
    store.entries().at(waiting).backoff.next_attempt = 1'001;

    EXPECT_EQ(start(store, 1'000, 2), std::vector<Endpoint>({a, c}));
    // Picks are numbered from a running counter, not from the values set above: a gets 1 and c
    // gets 2, then b gets 3 and `waiting` gets 4.
    EXPECT_EQ(store.entries().at(a).scheduled_sequence, 1);
    EXPECT_EQ(store.entries().at(c).scheduled_sequence, 2);
    EXPECT_EQ(start(store, 1'000, 8), std::vector<Endpoint>{b});
    EXPECT_EQ(start(store, 1'001, 8), std::vector<Endpoint>{waiting});
    // The success makes c due at 1,501, while the failure holds a back until 3,001. So c is the
    // only pick at 1,501 and takes the number 5.
    store.record_success(c, 1'001);
    store.record_failure(a, 1'001);
    EXPECT_EQ(start(store, 1'501, 8), std::vector<Endpoint>{c});
    EXPECT_EQ(store.entries().at(c).scheduled_sequence, 5);

    EXPECT_EQ(failure_of([&] { schedule(store, -1, 8); }), "peer scheduler time");
}

TEST_F(PeerStoreTest, SchedulerFillsAtMostEightSlots) {
    PeerStore store = open();
    for (std::uint16_t port = 4000; port < 4010; ++port) {
        // A source for each peer keeps the quota of eight per source from cutting the ten short.
        store.add({"10.0.0.5", port, false}, kTeller + port);
    }
    // Twenty slots are offered and eight are filled. Those eight are then parked, which leaves two
    // for the last call, even with room for more.
    EXPECT_EQ(start(store, 0, 20).size(), 8u);
    EXPECT_EQ(start(store, 0, 0).size(), 0u);
    EXPECT_EQ(start(store, 0, 20).size(), 2u);
}

TEST_F(PeerStoreTest, SchedulerAsksDueConfiguredPeersFirstAndBesideTheSlots) {
    PeerStore store = open();
    for (std::uint16_t port = 4000; port < 4010; ++port) {
        store.add({"10.0.0.5", port, false}, kTeller + port);
    }
    // Every discovered peer has waited longer than the configured one.
    const Endpoint configured{"10.0.0.9", 4000, false};
    store.add_configured(configured);
    // By waiting time alone this peer would come last.
    store.entries().at(configured).scheduled_sequence = 100;
    std::vector<Endpoint> picked = start(store, 0, 2);
    // Two discovered peers fill the two slots, and the configured one comes on top of them.
    ASSERT_EQ(picked.size(), 3u);
    EXPECT_EQ(picked.front(), configured);
    // The configured peer could go without a slot, but it is parked by now, so nothing is picked.
    EXPECT_EQ(start(store, 0, 0), std::vector<Endpoint>{});
}

}  // namespace
}  // namespace vorn::net
