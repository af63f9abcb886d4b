// fuzz_seeds OUTPUT_DIRECTORY: writes each harness's seed corpus, OUTPUT_DIRECTORY/HARNESS/NAME,
// from the system's own encoders, so the seeds stay valid as the formats change. The node the
// seeds are about is the harnesses' own fuzz node, built the same deterministic way.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "core/address.hpp"
#include "core/byte_reader.hpp"
#include "core/byte_writer.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "net/control.hpp"
#include "net/frame_format.hpp"
#include "net/peer_list.hpp"
#include "net/peer_store.hpp"
#include "node/block_production.hpp"
#include "node/block_serving.hpp"
#include "node/mempool.hpp"
#include "node/mempool_file.hpp"
#include "node/miner.hpp"
#include "node/status.hpp"
#include "node/sync.hpp"
#include "storage/block_body.hpp"
#include "storage/journal_format.hpp"
#include "storage/private_file.hpp"
#include "storage/snapshot_writer.hpp"
#include "storage/state_store_format.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "wallet/payment.hpp"
#include "wallet/wallet_file_format.hpp"

namespace vorn::fuzz {
namespace {

namespace format = net::frame_format;

// Lays seeds out as root/harness/name. The two overloads end in the same write, and adding a name
// twice keeps the later bytes because write_file truncates.
class Corpus {
public:
    explicit Corpus(std::filesystem::path root) : root_(std::move(root)) {}

    // A harness's directory is emptied before its first seed, so seeds that a change of
    // this generator dropped do not linger.
    void add(const std::string& harness, const std::string& name, ByteSpan bytes) {
        // insert reports true just the first time a harness is named in this run. Without that
        // test each seed would delete the ones written before it. The directory of a harness that
        // is not named in the run is left alone.
        if (started_.insert(harness).second) std::filesystem::remove_all(root_ / harness);
        std::filesystem::create_directories(root_ / harness);
        write_file((root_ / harness / name).string(), bytes);
    }
    // Takes the length from the view, so zero bytes inside the text are kept and no terminator is
    // added. Text with embedded zeros must arrive as a std::string, since a plain char pointer
    // would end at the first one.
    void add(const std::string& harness, const std::string& name, std::string_view text) {
        add(harness, name,
            ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

private:
    std::filesystem::path root_;
    std::set<std::string> started_;
};

// Puts a selector byte before the payload. control_envelope reads it as the command; frame_socket
// takes it modulo 3: 0 for a peer request, 1 for a control request, 2 for a reply.
Bytes prefixed(std::uint8_t first, ByteSpan rest) {
    Bytes bytes{first};
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

// Drops the last 64 bytes. The input must be at least that long, since the size is unsigned and
// the subtraction would wrap.
Bytes without_checksum(Bytes file) {
    file.resize(file.size() - 64);
    return file;
}

// The field order is the wire order: network, version, command, payload length, payload. Two u32
// fields put the command at offset 8, which is where frame_socket looks for it behind its own mode
// byte.
Bytes frame_bytes(std::uint8_t command, ByteSpan payload) {
    ByteWriter writer(format::kHeaderBytes + payload.size());
    writer.put_u32(kLocalNet);
    writer.put_u32(format::kWireVersion);
    writer.put_bytes(Bytes{command});
    writer.put_u32(std::uint32_t(payload.size()));
    writer.put_bytes(payload);
    return std::move(writer).take();
}

// The count comes first, so an empty list is four zero bytes and a list of two values takes 12
// bytes.
Bytes u32_list(std::initializer_list<std::uint32_t> values) {
    ByteWriter writer(4 + 4 * values.size());
    writer.put_u32(std::uint32_t(values.size()));
    for (std::uint32_t value : values) writer.put_u32(value);
    return std::move(writer).take();
}

// A payment from the fuzz key of `amount` atoms, spending its `skip`-th mature output.
Transaction payment(const Node& node, std::uint64_t skip, std::uint64_t amount) {
    std::uint64_t seen = 0;
    // pick counts its calls and says yes once: with `skip` 1 it refuses the first coin offered and
    // takes the second. Payments with different `skip` values thus spend different coins and can
    // wait in one mempool together.
    auto pick = [&](const Outpoint&, const Coin&) { return seen++ == skip; };
    return build_payment(fuzz_key(), node.chain, wallet_key_id(fuzz_key()), amount, 1000, pick);
}

// The wallet file sealed under the harness's stand-in key (SHA3-256 of the salt) with the
// real layout, so the fuzzer starts from files that open.
Bytes stand_in_wallet(ByteSpan seed) {
    // Starts zero-filled at its final size, and each field is then written at its fixed offset.
    Bytes file(kWalletFileBytes);
    const std::uint32_t network = kLocalNet;
    std::copy(kWalletMagic.begin(), kWalletMagic.end(), file.begin());
    file[4] = kWalletFormatVersion;
    // The network id is stored low byte first in bytes 5 to 8, right behind the version.
    for (int i = 0; i < 4; ++i) file[5 + i] = std::uint8_t(network >> (8 * i));
    // One call fills both the salt and the nonce, which relies on the nonce lying directly behind
    // the salt. It also makes this seed differ from run to run.
    require(
        RAND_bytes(file.data() + kWalletSaltOffset, int(kWalletSaltBytes + kWalletNonceBytes)) == 1,
        "seed randomness");
    // The key depends on nothing but the salt, which the file itself carries, so a reader can
    // derive it without a passphrase.
    const auto key = sha3_256(ByteSpan(file.data() + kWalletSaltOffset, kWalletSaltBytes));
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int length = 0;
    // The chain stops at the first step that fails, a null context included. The update with a
    // null output feeds the file's leading bytes as authenticated data, so they must have their
    // final values by now and must go in before the seed is encrypted. `length` then holds the
    // ciphertext size for the final step, and the tag can be fetched only after that step.
    bool sealed = context &&
                  EVP_EncryptInit_ex2(context, EVP_aes_256_gcm(), key.data(),
                                      file.data() + kWalletNonceOffset, nullptr) == 1 &&
                  EVP_EncryptUpdate(context, nullptr, &length, file.data(),
                                    int(kWalletAuthenticatedBytes)) == 1 &&
                  EVP_EncryptUpdate(context, file.data() + kWalletCiphertextOffset, &length,
                                    seed.data(), int(seed.size())) == 1 &&
                  EVP_EncryptFinal_ex(context, file.data() + kWalletCiphertextOffset + length,
                                      &length) == 1 &&
                  EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, int(kWalletTagBytes),
                                      file.data() + kWalletTagOffset) == 1;
    // Freed before the check, so a failed sealing that throws does not leak the context. Freeing
    // null does nothing.
    EVP_CIPHER_CTX_free(context);
    require(sealed, "seed wallet sealing");
    return file;
}

// A journal's frames as the journal_frames harness takes them: each payload after its u32
// length, without header, checksums and markers.
Bytes journal_payloads(const Bytes& journal) {
    Bytes records;
    std::size_t position = kJournalHeaderBytes;
    // Stops when too few bytes remain for another length field.
    while (position + kFrameLengthBytes <= journal.size()) {
        ByteReader reader(ByteSpan(journal).subspan(position));
        const std::uint32_t length = reader.u32();
        ByteSpan payload = reader.bytes(length);
        // The length is copied as it stands in the journal, so the harness reads back the same
        // number before the payload.
        records.insert(records.end(), journal.begin() + std::ptrdiff_t(position),
                       journal.begin() + std::ptrdiff_t(position + kFrameLengthBytes));
        records.insert(records.end(), payload.begin(), payload.end());
        // `position` stands at the frame's length field, so kFrameOverheadBytes has to cover that
        // field as well as the checksum and marker behind the payload.
        position += length + kFrameOverheadBytes;
    }
    return records;
}

// Writes the whole corpus from one shared node. The node's mempool stays empty until the
// reply_pool seeds are made, so the status text and the candidate block before them come from a
// node with no waiting transactions; keep that order when adding seeds.
void write_seeds(Corpus& corpus) {
    // The first call mines the node's 110 blocks. It creates the scratch directory on the way, so
    // that directory is destroyed after the node at exit.
    Node& node = fuzz_node();
    const ChainState& chain = node.chain;
    // Indexed by height, genesis at 0, so ids[5] is the block at height 5 and the size is 111 for
    // a tip at 110.
    std::vector<Hash512> ids;
    for (std::uint64_t height = 0; height <= chain.tip_entry().header.height; ++height) {
        ids.push_back(active_block_at(chain, height).value());
    }

    // Blocks and transactions.
    const Transaction pay_one = payment(node, 0, 5'000);
    const Transaction pay_two = payment(node, 1, 7'000);
    // The payment is appended to a finished candidate, and the header is not redone for it.
    Block with_payment = next_candidate(node, wallet_key_id(fuzz_key()), kFuzzWallSeconds);
    with_payment.transactions.push_back(pay_one);
    corpus.add("block_decoding", "genesis", encode_block(read_block_body(chain, ids[0])));
    corpus.add("block_decoding", "mined", encode_block(read_block_body(chain, ids[5])));
    corpus.add("block_decoding", "with_payment", encode_block(with_payment));
    corpus.add("transaction_decoding", "coinbase",
               encode_transaction(read_block_body(chain, ids[3]).transactions[0], true));
    corpus.add("transaction_decoding", "payment", encode_transaction(pay_one, true));
    corpus.add("request_transaction", "payment_one", encode_transaction(pay_one, true));
    corpus.add("request_transaction", "payment_two", encode_transaction(pay_two, true));
    corpus.add("request_transaction", "coinbase",
               encode_transaction(read_block_body(chain, ids[3]).transactions[0], true));

    // Files.
    corpus.add("mempool_file", "empty", without_checksum(encode_mempool_file(kLocalNet, {})));
    corpus.add("mempool_file", "two",
               without_checksum(encode_mempool_file(kLocalNet, {pay_one, pay_two})));
    // The second argument caps the read at 64 MiB.
    corpus.add("chain_file", "journal", read_whole_file(node.chain_path, 64 << 20));
    corpus.add("journal_frames", "mined",
               journal_payloads(read_whole_file(node.chain_path, 64 << 20)));
    corpus.add("chain_file", "snapshot", snapshot_of(chain));
    corpus.add("snapshot_body", "mined", without_checksum(snapshot_of(chain)));
    {
        // A short chain gives small seeds, which the fuzzer can change and run faster. The
        // directory is declared before the node so that the node is destroyed before its files are
        // removed.
        ScratchDirectory small;
        Node three = start_node(small.file("chain"), 0);
        mine_blocks_now(three, KeyId{}, 3, kFuzzWallSeconds, 0);
        const Bytes journal = read_whole_file(three.chain_path, 1 << 20);
        corpus.add("chain_file", "journal_three", journal);
        corpus.add("journal_frames", "three", journal_payloads(journal));
        Bytes torn = journal_payloads(journal);
        // A zero length, then the zero-filled tail of an append a crash cut short.
        torn.insert(torn.end(), 44, 0);
        corpus.add("journal_frames", "three_zero_tail", torn);
        corpus.add("chain_file", "snapshot_three", snapshot_of(three.chain));
        corpus.add("snapshot_body", "three", without_checksum(snapshot_of(three.chain)));
    }
    {
        ScratchDirectory stores;
        const std::string path = stores.file("chain.peers-loopback");
        net::PeerStore store = net::PeerStore::open(path, net::DiscoveryScope::loopback,
                                                    {{"127.0.0.1", 40000, false}});
        store.save();
        corpus.add("peer_store_file", "none", without_checksum(read_whole_file(path, 1 << 20)));
        // Three peers share a host and differ by port; the one added after the loop is on another
        // host, which makes the four.
        for (std::uint16_t port : {40002, 40003, 41000}) {
            net::Endpoint peer{"127.0.0.1", port, false};
            store.add(peer, false);
            store.record_success(peer, 0);
        }
        store.add({"127.0.0.9", 5000, false}, false);
        store.record_success({"127.0.0.9", 5000, false}, 0);
        corpus.add("peer_store_file", "four", without_checksum(read_whole_file(path, 1 << 20)));
    }
    corpus.add("wallet_file", "sealed", stand_in_wallet(Bytes(kWalletSeedBytes, 0x33)));

    // Control envelopes, sealed with the harness's secret.
    {
        // The bytes must equal those the control_envelope harness builds its secret from, and the
        // sealing time must be its fixed clock; otherwise the seeds would be refused instead of
        // opened.
        net::ControlSecret secret =
            net::ControlSecret::from_bytes(Bytes(net::kControlSecretBytes, 0x22));
        // The body is 36 bytes: a 32-byte key id and a u32.
        ByteWriter mine(36);
        mine.put_bytes(wallet_key_id(fuzz_key()));
        mine.put_u32(2);
        // The command appears twice on purpose: sealed into the envelope, and in front as the
        // command the harness opens it with. The two have to agree.
        corpus.add("control_envelope", "status",
                   prefixed('S', seal_control_request(secret, 'S', {}, kFuzzWallSeconds)));
        corpus.add("control_envelope", "mine",
                   prefixed('M', seal_control_request(secret, 'M', std::move(mine).take(),
                                                      kFuzzWallSeconds)));
        // Here the sealed request travels inside a frame, behind mode 1 for the control port.
        corpus.add(
            "frame_socket", "control_status",
            prefixed(1, frame_bytes('S', seal_control_request(secret, 'S', {}, kFuzzWallSeconds))));
    }

    // Requests.
    const Bytes locator = build_locator(node, Hash512{});
    const Bytes locator_from_block = build_locator(node, ids[40]);
    Bytes genesis_locator = u32_list({});
    // An empty list is a zero count; setting its low byte, which is stored first, makes the count
    // one. The 64-byte id appended next is that one entry, 68 bytes in all.
    genesis_locator[0] = 1;
    genesis_locator.insert(genesis_locator.end(), ids[0].begin(), ids[0].end());
    corpus.add("request_locator", "tip", locator);
    corpus.add("request_locator", "from_block", locator_from_block);
    corpus.add("request_locator", "genesis", genesis_locator);
    corpus.add("request_announcement", "empty", Bytes{});
    // Port 40002 as a u32.
    corpus.add("request_announcement", "port", Bytes{0x42, 0x9C, 0, 0});
    corpus.add("request_discovery", "empty", Bytes{});
    corpus.add("request_discovery", "self", net::encode_peer_list({{"127.0.0.2", 5000, false}}));
    corpus.add("frame_socket", "peer_status", prefixed(0, frame_bytes('S', {})));
    corpus.add("frame_socket", "peer_blocks", prefixed(0, frame_bytes('B', locator)));
    corpus.add("frame_socket", "peer_transaction",
               prefixed(0, frame_bytes('T', encode_transaction(pay_one, true))));

    // Replies.
    const std::string status = status_text(node);
    corpus.add("reply_status", "status", prefixed(0, Bytes(status.begin(), status.end())));
    // Mixes an escape sequence, U+009B in UTF-8, a carriage return and a delete character, which a
    // terminal may act on instead of printing.
    const std::string hostile = "remote says \x1b[2J\xc2\x9b\r\x7f done";
    corpus.add("reply_status", "hostile_error", prefixed(1, Bytes(hostile.begin(), hostile.end())));
    corpus.add("frame_socket", "reply_status",
               prefixed(2, frame_bytes('S', Bytes(status.begin(), status.end()))));
    // The harness lets an 'E' reply through whatever command it expected, so this seed takes the
    // error path.
    corpus.add("frame_socket", "reply_error",
               prefixed(2, frame_bytes('E', Bytes(hostile.begin(), hostile.end()))));
    corpus.add("reply_addresses", "two", u32_list({40002, 40003}));
    corpus.add("reply_addresses", "none", u32_list({}));
    corpus.add(
        "reply_discovery", "three",
        net::encode_peer_list(
            {{"127.0.0.1", 40002, true}, {"192.168.1.20", 9333, true}, {"10.0.0.1", 9333, true}}));
    {
        // A longer branch from genesis, mined to another key at a later clock: its batches
        // first make a side branch on the fuzz node, then take over its chain.
        ScratchDirectory other;
        Node branch = start_node(other.file("chain"), 0);
        // 100 and 28 make 128 blocks, which is four batches of 32 and more than the fuzz node's
        // 110. Each call stays within the 100 blocks that make_fuzz_node also mines at a time. The
        // later clock gives these blocks other timestamps than those of the fuzz node.
        mine_blocks_now(branch, KeyId{}, 100, kFuzzWallSeconds + 100, 0);
        mine_blocks_now(branch, KeyId{}, 28, kFuzzWallSeconds + 100, 0);
        Hash512 last{};
        for (int batch = 0; batch < 4; ++batch) {
            // The branch knows only genesis of the fuzz node's chain, then its own blocks.
            Bytes reply = batch == 0 ? serve_blocks(branch, genesis_locator)
                                     : serve_blocks(branch, build_locator(branch, last));
            corpus.add("reply_blocks", "branch_" + std::to_string(batch), reply);
            // Moves on to the last block of the batch just served: heights 32, 64, 96 and 128.
            // This counts on 32 blocks a reply; with another batch size the ranges would overlap
            // or leave gaps. The fourth batch is the one that passes height 110.
            last = active_block_at(branch.chain, std::uint64_t(32 * (batch + 1))).value();
        }
        corpus.add("reply_blocks", "empty", u32_list({}));
    }
    {
        // Changes the shared node, so it comes after the seeds that describe it without waiting
        // transactions. The two payments spend different coins, so they do not conflict in the
        // mempool.
        admit_transaction(node, pay_one, false, 0);
        admit_transaction(node, pay_two, false, 0);
        corpus.add("reply_pool", "two", pool_reply(node));
        corpus.add("reply_pool", "none", u32_list({}));
    }

    // The state store's records, each behind the byte that picks its decoder.
    auto record = [&](std::uint8_t kind, const std::string& name, const Bytes& bytes) {
        Bytes seed{kind};
        seed.insert(seed.end(), bytes.begin(), bytes.end());
        corpus.add("state_store_records", name, seed);
    };
    // The node's coins live in its store, memory holding only a cache: the first in order.
    std::optional<std::pair<Outpoint, Coin>> first;
    // The visit goes through all the coins, and the test on `first` keeps the one seen first. It
    // is copied, so it remains usable after the visit.
    chain.active.visit([&](const Outpoint& outpoint, const Coin& coin) {
        if (!first) first.emplace(outpoint, coin);
    });
    // value() throws if the chain had no coins at all, which ends the run with a message instead
    // of writing meaningless records.
    const auto& [first_outpoint, first_coin] = first.value();
    // block_count includes genesis, so it is 111 for the tip at height 110.
    record(0, "position",
           encode_store_position(StorePosition{
               .network = kLocalNet, .offset = 73, .block_count = ids.size(), .tip = chain.tip}));
    record(1, "coin", encode_stored_coin(first_coin));
    record(2, "block", encode_stored_block(4, chain.entry(ids[5])));
    record(3, "outpoint", outpoint_key(first_outpoint));
    record(4, "height", encode_stored_height(5));
    record(5, "delta", encode_stored_delta(block_delta(chain, ids[5])));
    // Its key is the input's first eight bytes.
    const Bytes key(8, 0x5a);
    Bytes sealed = key;
    // The value is sealed with the same eight bytes that lead the seed, so key and record belong
    // together.
    const Bytes value = seal_record(key, encode_stored_coin(first_coin));
    sealed.insert(sealed.end(), value.begin(), value.end());
    record(6, "sealed", sealed);

    // Texts.
    const std::string address = encode_address(wallet_key_id(fuzz_key()), kLocalNet);
    corpus.add("address_decoding", "valid", address);
    std::string changed = address;
    // Picks 'p' when the character is already 'q', so the text differs from the valid address in
    // exactly one place, whatever the key.
    changed[10] = changed[10] == 'q' ? 'p' : 'q';
    corpus.add("address_decoding", "changed", changed);
    // Covers the edges of the parser: zero, leading zeros worth 100, the largest amount, one atom
    // above it, 2 to the power of 64, which no longer fits 64 bits, and a character that is not a
    // digit.
    for (const char* amount : {"0", "1", "000100", "2100000000000000", "2100000000000001",
                               "18446744073709551616", "12a"}) {
        corpus.add("amount_parsing", std::string("amount_") + amount, std::string_view(amount));
    }
    using namespace std::string_literals;
    // Arguments are separated by zero bytes, which the s suffix keeps. These four words become
    // five once the harness puts "serve" in front, the fewest that check_serve_options goes on to
    // parse.
    corpus.add("arguments", "serve_minimal",
               "chain\0"s
               "9333\0--control-port\0"s
               "9334");
    corpus.add("arguments", "serve_options",
               "chain\0"s
               "9333\0--control-port\0"s
               "9334\0--discover\0--mine\0"s +
                   address +
                   "\0--mine-count\0"s
                   "5\0127.0.0.1:9400"s);
    corpus.add("arguments", "inspector_info", "info");
    // The literal is broken before the 3 because \03 would be read as a single character. The
    // pieces are joined after escapes are read, which gives the three arguments block, chain and
    // 3.
    corpus.add("arguments", "inspector_block",
               "block\0chain\0"s
               "3");
    // The last two bytes are an overlong form of a slash, which strict UTF-8 forbids.
    corpus.add("arguments", "invalid_utf8", "chain\0\xc0\xaf"s);

    // The valid triple, then one edit each of c~, z, a hint index, a hint count, the
    // message, and lengths. Offsets count from the key's start (1952 bytes).
    corpus.add("mldsa65_verify", "valid", Bytes{0});
    corpus.add("mldsa65_verify", "challenge", Bytes{0, 0x07, 0xa5, 0x01});
    corpus.add("mldsa65_verify", "response", Bytes{0, 0x0b, 0x00, 0x80});
    corpus.add("mldsa65_verify", "hint_index", Bytes{0, 0x14, 0x51, 0x00});
    corpus.add("mldsa65_verify", "hint_count", Bytes{0, 0x14, 0x87, 0x37});
    corpus.add("mldsa65_verify", "message", Bytes{0, 0x14, 0x9d, 0x00});
    corpus.add("mldsa65_verify", "lengths", Bytes{0x06});
    corpus.add("mldsa65_verify", "other_key", Bytes{0x10});
}

}  // namespace
}  // namespace vorn::fuzz

int main(int argc, char** argv) {
    // A wrong call returns 2 and a failed run returns 1, so a calling script can tell them apart.
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds OUTPUT_DIRECTORY\n");
        return 2;
    }
    // Exceptions from the encoders, the file system calls and require end in a message and status
    // 1, and seeds already written stay in place. A failed write does not come this way:
    // write_file aborts the process.
    try {
        vorn::fuzz::Corpus corpus(argv[1]);
        vorn::fuzz::write_seeds(corpus);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "fuzz_seeds: %s\n", failure.what());
        return 1;
    }
    return 0;
}
