#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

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

const std::vector<Endpoint> kSelf = {{"10.0.0.2", 5000, false}, {"10.0.0.2", 5001, false}};

// The fields of a store file; `bytes` lays them out and seals them with the checksum.
struct StoreFile {
    std::string magic = "VRPR";
    std::uint8_t version = 1;
    std::uint32_t network = kProfile.network;
    std::uint32_t scope = 1;
    Hash512 genesis = block_id(genesis_block(kProfile.network).header);
    std::optional<std::uint32_t> count;
    std::vector<std::pair<std::string, std::uint32_t>> entries;

    Bytes bytes() const {
        ByteWriter writer(4'096);
        writer.put_bytes(as_bytes(magic));
        writer.put_bytes(Bytes{version});
        writer.put_u32(network);
        writer.put_u32(scope);
        writer.put_bytes(genesis);
        writer.put_u32(count.value_or(std::uint32_t(entries.size())));
        for (const auto& [host, port] : entries) {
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
    PeerStore open(DiscoveryScope scope = DiscoveryScope::lan) {
        return PeerStore::open(path_, scope, kSelf);
    }
    void write(ByteSpan bytes) {
        std::filesystem::remove(path_);
        write_new_private_file(path_, bytes);
    }
    std::string failure_opening(ByteSpan bytes) {
        write(bytes);
        return failure_of([&] { open(); });
    }

    test::TemporaryDirectory dir_;
    std::string path_ = dir_.file("chain.peers-lan");
};

TEST_F(PeerStoreTest, MissingFileGivesAnEmptyStoreAndAnEmptyFileIs145Bytes) {
    PeerStore store = open();
    EXPECT_TRUE(store.list_all().empty());
    EXPECT_FALSE(std::filesystem::exists(path_));
    store.save();
    EXPECT_EQ(std::filesystem::file_size(path_), 145u);
    EXPECT_TRUE(open().list_all().empty());
}

TEST_F(PeerStoreTest, FileChecksInTheirOrder) {
    auto with = [](auto change) {
        StoreFile file{.entries = {{"10.0.0.7", 4000}}};
        change(file);
        return file.bytes();
    };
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
    EXPECT_EQ(failure_of([&] { PeerStore::open(path_, DiscoveryScope(3), kSelf); }),
              "peer store scope");
}

TEST_F(PeerStoreTest, LoadedPeersAreVerifiedAndTheNodesOwnEndpointsAreDropped) {
    write(StoreFile{.entries = {{"10.0.0.2", 5001}, {"10.0.0.7", 4000}, {"192.168.5.5", 4000}}}
              .bytes());
    PeerStore store = open();
    const std::vector<Endpoint> expected = {{"10.0.0.7", 4000, false},
                                            {"192.168.5.5", 4000, false}};
    EXPECT_EQ(store.list_all(), expected);
    EXPECT_EQ(store.list_verified(), expected);
    store.save();
    EXPECT_EQ(open().list_all(), expected);
}

TEST_F(PeerStoreTest, AdmissionOfCandidates) {
    PeerStore store = open();
    EXPECT_FALSE(store.add({"127.0.0.1", 4000, false}, false));  // outside lan scope
    EXPECT_FALSE(store.add({"10.0.0.2", 5000, false}, true));    // the node itself
    EXPECT_FALSE(store.add({"10.0.0.9", 1000, false}, true));    // no node's port
    EXPECT_TRUE(store.add({"10.0.0.9", 4000, true}, true));
    // Stored in the scope's form; a second add changes nothing.
    EXPECT_EQ(store.list_all(), std::vector<Endpoint>({{"10.0.0.9", 4000, false}}));
    EXPECT_FALSE(store.add({"10.0.0.9", 4000, false}, false));
    EXPECT_TRUE(store.entries().begin()->second.configured);

    for (std::uint16_t port = 4001; store.list_all().size() < 64; ++port) {
        ASSERT_TRUE(store.add({"10.0.0.9", port, false}, false));
    }
    EXPECT_FALSE(store.add({"10.1.1.1", 4000, false}, true));
}

TEST_F(PeerStoreTest, PublicScopeTakesFourDiscoveredPeersPerSlash16) {
    PeerStore store =
        PeerStore::open(dir_.file("chain.peers-public"), DiscoveryScope::public_network, kSelf);
    for (int host = 1; host <= 4; ++host) {
        EXPECT_TRUE(store.add({"8.8.0." + std::to_string(host), 4000, false}, false));
    }
    EXPECT_FALSE(store.add({"8.8.200.1", 4000, false}, false));
    EXPECT_TRUE(store.add({"8.8.200.1", 4000, false}, true));
    EXPECT_TRUE(store.add({"8.9.0.1", 4000, false}, false));
    EXPECT_TRUE(store.list_all().front().public_ok);
}

TEST_F(PeerStoreTest, FailuresBackOffAndRemoveOnlyUnverifiedStrangers) {
    PeerStore store = open();
    const Endpoint stranger{"10.0.0.7", 4000, false};
    const Endpoint configured{"10.0.0.8", 4000, false};
    store.add(stranger, false);
    store.add(configured, true);

    store.record_failure(stranger, 1'000);
    EXPECT_EQ(store.entries().at(stranger).next_attempt, 3'000);
    store.record_failure(stranger, 1'000);
    EXPECT_EQ(store.entries().at(stranger).next_attempt, 5'000);
    store.record_failure(stranger, 1'000);
    EXPECT_FALSE(store.contains(stranger));

    const std::vector<std::int64_t> waits = {2'000,   4'000,   8'000,   16'000,  32'000, 64'000,
                                             128'000, 256'000, 300'000, 300'000, 300'000};
    for (std::int64_t wait : waits) {
        store.record_failure(configured, 0);
        EXPECT_EQ(store.entries().at(configured).next_attempt, wait);
    }
    EXPECT_EQ(store.entries().at(configured).failures, 9u);
    store.record_success(configured, 10'000);
    EXPECT_EQ(store.entries().at(configured).failures, 0u);
    EXPECT_EQ(store.entries().at(configured).next_attempt, 10'500);
}

TEST_F(PeerStoreTest, TheFirstSuccessOfAPeerWritesTheFileAndLaterOnesDoNot) {
    PeerStore store = open();
    const Endpoint peer{"10.0.0.7", 4000, false};
    store.add(peer, false);
    store.add({"10.0.0.8", 4000, false}, false);
    store.record_success(peer, 0);
    EXPECT_EQ(open().list_all(), std::vector<Endpoint>{peer});

    std::filesystem::remove(path_);
    store.record_success(peer, 1'000);
    EXPECT_FALSE(std::filesystem::exists(path_));

    // A verified peer is never removed, whatever its failures.
    for (int i = 0; i < 5; ++i) store.record_failure(peer, 0);
    EXPECT_TRUE(store.contains(peer));
}

TEST_F(PeerStoreTest, AFailedWriteIsAPeerStorageFailure) {
    PeerStore store =
        PeerStore::open(dir_.file("missing/chain.peers-lan"), DiscoveryScope::lan, kSelf);
    store.add({"10.0.0.7", 4000, false}, false);
    try {
        store.record_success({"10.0.0.7", 4000, false}, 0);
        FAIL() << "no failure";
    } catch (const PeerStorageFailure& failure) {
        EXPECT_TRUE(std::string(failure.what()).starts_with("peer store write failed: "))
            << failure.what();
    }
}

TEST_F(PeerStoreTest, SchedulerServesTheLongestWaitingDuePeersFirst) {
    PeerStore store = open();
    const Endpoint a{"10.0.0.5", 4000, false}, b{"10.0.0.6", 4000, false},
        c{"10.0.0.7", 4000, false}, waiting{"10.0.0.8", 4000, false};
    for (const Endpoint& peer : {a, b, c, waiting}) store.add(peer, false);
    store.entries().at(a).scheduled_sequence = 0;
    store.entries().at(b).scheduled_sequence = 5;
    store.entries().at(c).scheduled_sequence = 2;
    store.entries().at(waiting).next_attempt = 1'001;

    EXPECT_EQ(schedule(store, 1'000, 2), std::vector<Endpoint>({a, c}));
    EXPECT_EQ(store.entries().at(a).scheduled_sequence, 1);
    EXPECT_EQ(store.entries().at(c).scheduled_sequence, 2);
    EXPECT_EQ(store.entries().at(a).next_attempt, std::numeric_limits<std::int64_t>::max());
    // Picked peers are parked until their outcome is recorded.
    EXPECT_EQ(schedule(store, 1'000, 8), std::vector<Endpoint>{b});
    EXPECT_EQ(schedule(store, 1'001, 8), std::vector<Endpoint>{waiting});
    store.record_success(c, 1'001);
    store.record_failure(a, 1'001);
    EXPECT_EQ(schedule(store, 1'501, 8), std::vector<Endpoint>{c});
    EXPECT_EQ(store.entries().at(c).scheduled_sequence, 5);

    EXPECT_EQ(failure_of([&] { schedule(store, -1, 8); }), "peer scheduler time");
}

TEST_F(PeerStoreTest, SchedulerFillsAtMostEightSlots) {
    PeerStore store = open();
    for (std::uint16_t port = 4000; port < 4010; ++port)
        store.add({"10.0.0.5", port, false}, false);
    EXPECT_EQ(schedule(store, 0, 20).size(), 8u);
    EXPECT_EQ(schedule(store, 0, 0).size(), 0u);
    EXPECT_EQ(schedule(store, 0, 20).size(), 2u);
}

}  // namespace
}  // namespace vorn::net
