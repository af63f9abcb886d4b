/*
 * Tests the authenticated channel through which local clients command the node, from the byte
 * layout of a sealed request up to a real exchange over loopback. A client seals a command and
 * body with the shared secret, a nonce and a timestamp; the node checks length, tag, clock and
 * replay before it hands out the body. The secret and the replay cache live together in one
 * context, which successive opens change, so the order of calls within a test matters. Most tests
 * pass the time in as a number and need no waiting.
 */
#include "net/control.hpp"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <filesystem>
#include <thread>

#include "core/byte_reader.hpp"
#include "core/genesis.hpp"
#include "core/hex.hpp"
#include "core/network_profile.hpp"
#include "net/frame.hpp"
#include "net/frame_format.hpp"
#include "net/transport.hpp"
#include "storage/private_file.hpp"
#include "tests/net/loopback.hpp"
#include "tests/support/failure.hpp"

namespace vorn::net {
namespace {

using namespace frame_format;
using test::failure_of;

// A fixed time in seconds, so that offsets from it land exactly on the edges of the clock window
// and the cache's memory.
constexpr std::uint64_t kNow = 1'800'000'000;

// A mining request has a body of 36 bytes; the fill value lets a test tell one body from another.
Bytes mine_body(std::uint8_t fill = 7) {
    return Bytes(36, fill);
}

// A context with a fresh secret, as the node holds one after start-up.
struct Node {
    // Each instance draws its own secret, so two of them stand for two runs of the node that
    // cannot open each other's envelopes.
    ControlContext context{ControlSecret::generate()};

    // Returns the failure message, or "no failure". The caller's body is assigned only after a
    // successful open and keeps its old content otherwise.
    std::string open(std::uint8_t command, ByteSpan envelope, std::uint64_t now,
                     Bytes* body = nullptr) {
        return failure_of([&] {
            Bytes opened = open_control_request(context, command, envelope, now);
            if (body) *body = std::move(opened);
        });
    }
    Bytes seal(std::uint8_t command, ByteSpan body, std::uint64_t timestamp) const {
        return seal_control_request(context.secret, command, body, timestamp);
    }
};

// A sealed request is nonce (32 bytes), timestamp (8), body, tag (32). With a body of 36 the
// timestamp starts at 32, the body at 40 and the tag at 76, and the whole is 108 bytes.
TEST(ControlEnvelope, LayoutAndTagFollowTheWireContract) {
    ControlSecret secret = ControlSecret::generate();
    Bytes envelope = seal_control_request(secret, kMineRequest, mine_body(), kNow);
    ASSERT_EQ(envelope.size(), kControlMineRequestBytes);

    ByteReader reader(ByteSpan(envelope).subspan(32));
    EXPECT_EQ(reader.u64(), kNow);
    EXPECT_EQ(Bytes(envelope.begin() + 40, envelope.begin() + 76), mine_body());

    // The tag, computed independently: HMAC-SHA3-256 over tag, genesis id, command, message.
    Bytes message;
    ByteSpan domain = as_bytes("VORN/local-control/1");
    // The genesis id is part of the tagged message, so an envelope sealed for one network does not
    // authenticate on another.
    Hash512 genesis = block_id(genesis_block(kProfile.network).header);
    message.insert(message.end(), domain.begin(), domain.end());
    message.insert(message.end(), genesis.begin(), genesis.end());
    message.push_back('M');
    // The tag covers everything before it, the nonce and timestamp as well as the body.
    message.insert(message.end(), envelope.begin(), envelope.begin() + 76);
    std::uint8_t expected[32];
    unsigned int length = 0;
    ASSERT_NE(HMAC(EVP_sha3_256(), secret.bytes().data(), 32, message.data(), message.size(),
                   expected, &length),
              nullptr);
    ASSERT_EQ(length, 32u);
    EXPECT_EQ(to_hex(ByteSpan(envelope).subspan(76)), to_hex(expected));
    EXPECT_EQ(to_hex(control_tag(secret, 'M', ByteSpan(envelope).first(76))), to_hex(expected));

    // Every envelope has its own nonce.
    Bytes again = seal_control_request(secret, kMineRequest, mine_body(), kNow);
    EXPECT_NE(Bytes(again.begin(), again.begin() + 32),
              Bytes(envelope.begin(), envelope.begin() + 32));
}

// The largest body, 256 bytes, gives 32 + 8 + 256 + 32 = 328 bytes; one byte more is refused.
TEST(ControlEnvelope, BodyLimitIsCheckedBeforeSealing) {
    ControlSecret secret = ControlSecret::generate();
    EXPECT_EQ(seal_control_request(secret, kStatusRequest, Bytes(256), kNow).size(), 328u);
    EXPECT_EQ(failure_of([&] { seal_control_request(secret, kStatusRequest, Bytes(257), kNow); }),
              "control body limit");
}

TEST(ControlEnvelope, GoodRequestOpensOnceWithItsBody) {
    Node node;
    Bytes envelope = node.seal(kMineRequest, mine_body(9), kNow);
    Bytes body;
    EXPECT_EQ(node.open(kMineRequest, envelope, kNow, &body), "no failure");
    EXPECT_EQ(body, mine_body(9));
    // Five seconds later the envelope is still within the clock window, so it is the remembered
    // nonce that refuses it.
    EXPECT_EQ(node.open(kMineRequest, envelope, kNow + 5), "control replay rejected");
    // The refused replay adds no second entry.
    EXPECT_EQ(node.context.replay_cache.size(), 1u);

    Bytes status = node.seal(kStatusRequest, {}, kNow);
    EXPECT_EQ(node.open(kStatusRequest, status, kNow, &body), "no failure");
    // The body from the first open is replaced by an empty one, as a status request carries none.
    EXPECT_TRUE(body.empty());
}

// An envelope that fails its length or tag check must not use up a place in the replay cache, or
// forged requests could fill it.
TEST(ControlEnvelope, ForgeriesFailAuthenticationAndLeaveNoTrace) {
    Node node;
    Node earlier_run;
    Bytes envelope = node.seal(kMineRequest, mine_body(), kNow);

    Bytes changed_body = envelope;
    // Byte 50 lies in the body, which covers bytes 40 to 75; byte 32, changed further down, is the
    // first of the timestamp.
    changed_body[50] ^= 1;
    Bytes changed_tag = envelope;
    changed_tag.back() ^= 0x80;
    Bytes changed_time = envelope;
    changed_time[32] ^= 1;
    struct Case {
        const char* name;
        std::uint8_t command;
        Bytes envelope;
        const char* message;
    } cases[] = {
        {"secret of an earlier run", kMineRequest,
         earlier_run.seal(kMineRequest, mine_body(), kNow), "control authentication failed"},
        {"changed body byte", kMineRequest, changed_body, "control authentication failed"},
        {"changed tag byte", kMineRequest, changed_tag, "control authentication failed"},
        {"changed timestamp", kMineRequest, changed_time, "control authentication failed"},
        {"sealed for another command", kStatusRequest, envelope, "control authentication failed"},
        {"shorter than the overhead", kStatusRequest, Bytes(71),
         "authenticated control payload length"},
        {"empty", kStatusRequest, Bytes(), "authenticated control payload length"},
        {"body over the limit", kStatusRequest, Bytes(72 + 257),
         "authenticated control payload length"},
        {"largest body, no tag", kStatusRequest, Bytes(72 + 256), "control authentication failed"},
    };
    // The length is checked before the tag: 71 bytes is one short of the 72 of overhead and 329 is
    // one too many, while 328 zero bytes pass the length check and fail only at the tag.
    for (const Case& c : cases) {
        EXPECT_EQ(node.open(c.command, c.envelope, kNow), c.message) << c.name;
    }
    EXPECT_TRUE(node.context.replay_cache.empty());
    // The genuine envelope still opens, so the forgeries that carried its nonce did not mark it as
    // used.
    EXPECT_EQ(node.open(kMineRequest, envelope, kNow), "no failure");
}

// Both edges are inclusive: a timestamp 30 seconds off in either direction is accepted, and one 31
// seconds off is refused.
TEST(ControlEnvelope, ClockWindowIsThirtySecondsEachWay) {
    Node node;
    struct Case {
        std::int64_t offset;
        const char* message;
    } cases[] = {
        {-30, "no failure"},
        {30, "no failure"},
        {-31, "control request expired or clock skew"},
        {31, "control request expired or clock skew"},
    };
    for (const Case& c : cases) {
        Bytes envelope = node.seal(kStatusRequest, {}, kNow + c.offset);
        EXPECT_EQ(node.open(kStatusRequest, envelope, kNow), c.message) << c.offset;
    }
    // Only the two accepted requests are remembered; those refused for their time leave no entry.
    EXPECT_EQ(node.context.replay_cache.size(), 2u);
    // Near zero the difference must not wrap around.
    Bytes early = node.seal(kStatusRequest, {}, 5);
    // The request is 35 seconds old here, just outside the window.
    EXPECT_EQ(node.open(kStatusRequest, early, 40), "control request expired or clock skew");
    // The timestamp is now five seconds ahead of the clock. A plain unsigned 0 - 5 would give a
    // huge number and refuse it.
    EXPECT_EQ(node.open(kStatusRequest, early, 0), "no failure");
}

TEST(ControlEnvelope, AnEnvelopeNeverSucceedsTwice) {
    Node node;
    Bytes envelope = node.seal(kStatusRequest, {}, kNow);
    ASSERT_EQ(node.open(kStatusRequest, envelope, kNow), "no failure");
    // This is the last second at which the clock check still passes, so the cache must still hold
    // the nonce.
    EXPECT_EQ(node.open(kStatusRequest, envelope, kNow + 30), "control replay rejected");
    // Once the nonce is forgotten the envelope is too old to pass the clock check.
    EXPECT_EQ(node.open(kStatusRequest, envelope, kNow + 61),
              "control request expired or clock skew");
}

TEST(ControlEnvelope, NoncesAcceptedAheadOfABackwardClockStepStayRefused) {
    Node node;
    Bytes envelope = node.seal(kStatusRequest, {}, kNow);
    ASSERT_EQ(node.open(kStatusRequest, envelope, kNow), "no failure");
    // The clock steps back 100 seconds: a purge must keep the entry "from the future".
    Bytes later = node.seal(kStatusRequest, {}, kNow - 100);
    ASSERT_EQ(node.open(kStatusRequest, later, kNow - 100), "no failure");
    // The first entry is 100 seconds ahead of the clock that the second open used, yet it must not
    // be dropped as if it were old.
    EXPECT_EQ(node.context.replay_cache.size(), 2u);
    // Seen from this clock the envelope is only 25 seconds ahead, so it would open a second time
    // had its nonce been purged.
    EXPECT_EQ(node.open(kStatusRequest, envelope, kNow - 25), "control replay rejected");
}

// Entries must outlive any envelope they guard. One stamped 30 seconds ahead when accepted passes
// the clock check until 60 seconds later, which is why an entry is kept for 60 seconds and dropped
// at 61.
TEST(ControlEnvelope, ReplayCacheIsBoundedAndAgesOut) {
    Node node;
    // Every seal draws a new nonce, so each pass adds one entry until the cache is full.
    for (std::size_t i = 0; i < kReplayCacheCapacity; ++i) {
        ASSERT_EQ(node.open(kStatusRequest, node.seal(kStatusRequest, {}, kNow), kNow),
                  "no failure");
    }
    EXPECT_EQ(node.open(kStatusRequest, node.seal(kStatusRequest, {}, kNow), kNow),
              "control replay-cache capacity");
    // Exactly 60 seconds later the entries are still remembered.
    EXPECT_EQ(node.open(kStatusRequest, node.seal(kStatusRequest, {}, kNow + 60), kNow + 60),
              "control replay-cache capacity");
    // At capacity new requests are refused; no remembered nonce is pushed out to make room, as
    // that would let its envelope be replayed.
    EXPECT_EQ(node.context.replay_cache.size(), kReplayCacheCapacity);
    EXPECT_EQ(node.open(kStatusRequest, node.seal(kStatusRequest, {}, kNow + 61), kNow + 61),
              "no failure");
    // All the old entries expired together, which leaves just the request that was opened now.
    EXPECT_EQ(node.context.replay_cache.size(), 1u);
}

TEST(ControlSecret, ExactLengthAndWipedWhenMoved) {
    EXPECT_EQ(failure_of([] { ControlSecret::from_bytes(Bytes(31)); }), "control secret length");
    EXPECT_EQ(failure_of([] { ControlSecret::from_bytes(Bytes(33)); }), "control secret length");
    Bytes raw(32);
    // Every byte gets a different nonzero value, so neither a wiped nor a reordered buffer could
    // pass for the original.
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = std::uint8_t(i + 1);
    ControlSecret secret = ControlSecret::from_bytes(raw);
    ControlSecret taken = std::move(secret);
    EXPECT_EQ(Bytes(taken.bytes().begin(), taken.bytes().end()), raw);
    // The move hands over the one buffer: nothing of the secret stays behind.
    EXPECT_TRUE(secret.bytes().empty());
}

// The conversion drops fractions toward zero, so 999 ms before the epoch still counts as second 0.
// A full second before it would be negative, which an unsigned time cannot hold, and is refused.
TEST(ControlClock, SecondsSinceTheEpochTruncateTowardZero) {
    using namespace std::chrono;
    system_clock::time_point epoch{};
    EXPECT_EQ(control_seconds(epoch + milliseconds(1'999)), 1u);
    EXPECT_EQ(control_seconds(epoch - milliseconds(999)), 0u);
    EXPECT_EQ(failure_of([&] { control_seconds(epoch - seconds(1)); }),
              "control clock before epoch");
    EXPECT_GT(wall_clock_seconds(), 1'700'000'000u);
}

// Gives each test a directory of its own, named with random bytes so that tests running at the
// same time do not collide, and removes it with everything in it afterwards.
class ControlFile : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = std::filesystem::temp_directory_path() /
                     ("vorn-control-" + to_hex(ControlSecret::generate().bytes().first(8)));
        std::filesystem::create_directory(directory_);
        path_ = control_file_path((directory_ / "chain").string());
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    // The limit is far above the 32 bytes expected, so a file that is too long would show up in
    // the comparison.
    Bytes file_content() const { return read_whole_file(path_, 1'000); }

    std::filesystem::path directory_;
    std::string path_;
};

// Loading with true creates a secret and writes it to the file, as the node does at start-up;
// loading with false only reads, as a client does.
TEST_F(ControlFile, EachStartWritesANewSecretThatClientsRead) {
    EXPECT_EQ(path_, (directory_ / "chain.control").string());
    ControlContext first_run{load_control_secret(path_, true)};
    EXPECT_EQ(file_content(),
              Bytes(first_run.secret.bytes().begin(), first_run.secret.bytes().end()));
    // The mask leaves just the permission bits. The owner alone may read and write, since whoever
    // can read the secret can command the node.
    EXPECT_EQ(std::filesystem::status(path_).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // The client's copy comes from the file alone, and the node accepts what it seals: this is how
    // both sides come to share the secret.
    ControlSecret client = load_control_secret(path_, false);
    Bytes envelope = seal_control_request(client, kStatusRequest, {}, kNow);
    EXPECT_EQ(failure_of([&] { open_control_request(first_run, kStatusRequest, envelope, kNow); }),
              "no failure");

    // A file left from the previous run is replaced, and its secret stops working.
    ControlContext second_run{load_control_secret(path_, true)};
    EXPECT_EQ(file_content(),
              Bytes(second_run.secret.bytes().begin(), second_run.secret.bytes().end()));
    // The client still holds the first run's secret in memory and must load the file again after a
    // restart.
    Bytes stale = seal_control_request(client, kStatusRequest, {}, kNow);
    EXPECT_EQ(failure_of([&] { open_control_request(second_run, kStatusRequest, stale, kNow); }),
              "control authentication failed");
}

// A missing file, a short one and a long one fail in different places: 31 bytes are read and then
// refused as a secret, while 33 already exceed the size limit of the read.
TEST_F(ControlFile, ClientNeedsExactlyThirtyTwoBytes) {
    EXPECT_EQ(failure_of([&] { load_control_secret(path_, false); }), "file open");
    write_new_private_file(path_, Bytes(31));
    EXPECT_EQ(failure_of([&] { load_control_secret(path_, false); }), "control secret length");
    replace_file_atomically(path_, Bytes(33));
    EXPECT_EQ(failure_of([&] { load_control_secret(path_, false); }), "file size limit");
}

// One secret and one replay cache serve both connections, so sending the same envelope twice must
// give an answer first and a refusal second.
TEST(ControlChannel, RequestsTravelThroughTheControlPort) {
    Node node;
    platform::Socket listener = test::loopback_listener();
    std::uint16_t port = test::port_of(listener);
    // Serves two connections the way the node does: read, open, answer or refuse.
    std::thread server([&] {
        // The loop ends after exactly two connections, matching the two client requests below;
        // with fewer requests the join would wait for a connection that never comes.
        for (int i = 0; i < 2; ++i) {
            platform::Socket connection = test::accept_one(listener);
            set_socket_timeouts(connection);
            std::string message = failure_of([&] {
                Frame request = read_request(connection, kControlCommands);
                Bytes body = open_control_request(node.context, request.command, request.payload,
                                                  wall_clock_seconds());
                write_frame(connection, request.command,
                            as_bytes("status for " + std::to_string(body.size())));
            });
            // A refusal goes back as an error frame, so the client learns the reason and the
            // thread goes on to the next connection.
            if (message != "no failure") {
                write_frame(connection, kErrorReply, error_reply_payload(message));
            }
        }
    });
    // The real clock is needed here because the server thread checks the timestamp against it.
    Bytes envelope = node.seal(kStatusRequest, {}, wall_clock_seconds());
    // Failures are caught as text so that the join below is reached in any case: destroying a
    // thread that was not joined ends the whole program.
    std::string first = failure_of([&] {
        EXPECT_EQ(local_request(port, kStatusRequest, envelope),
                  Bytes(as_bytes("status for 0").begin(), as_bytes("status for 0").end()));
    });
    std::string replayed = failure_of([&] { local_request(port, kStatusRequest, envelope); });
    server.join();
    EXPECT_EQ(first, "no failure");
    // The client raises the server's message as its own failure, so the text arrives unchanged
    // across the connection.
    EXPECT_EQ(replayed, "control replay rejected");
}

}  // namespace
}  // namespace vorn::net
