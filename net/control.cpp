/*
 * Seals and opens control requests under a secret kept in a file beside the chain. An envelope is
 * nonce, timestamp, body and tag; the command travels outside it but is covered by the tag, so
 * both sides must name the same one. Opening checks length, tag, clock and replay in that order,
 * and changes only the context's replay cache.
 */
#include "net/control.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>

#include "core/byte_reader.hpp"
#include "core/byte_writer.hpp"
#include "core/errors.hpp"
#include "core/genesis.hpp"
#include "core/network_profile.hpp"
#include "core/openssl_types.hpp"
#include "platform/files.hpp"
#include "storage/private_file.hpp"

namespace vorn::net {

ControlSecret ControlSecret::generate() {
    SecretBytes bytes(kControlSecretBytes);
    require(RAND_bytes(bytes.data(), int(bytes.capacity())) == 1, "control secret randomness");
    // The bytes are written through the buffer's capacity first; set_size then says how many of
    // them count.
    bytes.set_size(kControlSecretBytes);
    return ControlSecret(std::move(bytes));
}

ControlSecret ControlSecret::from_bytes(ByteSpan bytes) {
    // load_control_secret caps its read at this length, and this test refuses a file that is
    // shorter.
    require(bytes.size() == kControlSecretBytes, "control secret length");
    SecretBytes copy(kControlSecretBytes);
    std::copy(bytes.begin(), bytes.end(), copy.data());
    copy.set_size(kControlSecretBytes);
    return ControlSecret(std::move(copy));
}

std::uint64_t control_seconds(std::chrono::system_clock::time_point time) {
    // duration_cast truncates toward zero: a reading less than a second before the epoch is 0.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch());
    require(seconds.count() >= 0, "control clock before epoch");
    return static_cast<std::uint64_t>(seconds.count());
}

std::uint64_t wall_clock_seconds() {
    return control_seconds(std::chrono::system_clock::now());
}

std::string control_file_path(std::string_view chain_path) {
    return std::string(chain_path) + ".control";
}

// With `create` a new secret is made even when a file exists, so requests sealed with the former
// one no longer pass. Without it the existing file is read and nothing is written.
ControlSecret load_control_secret(std::string_view path, bool create) {
    if (!create) {
        Bytes content = read_whole_file(path, kControlSecretBytes);
        const SecretBytes secret = SecretBytes::taking(content);
        return ControlSecret::from_bytes(secret.span());
    }
    ControlSecret secret = ControlSecret::generate();
    // Anything already there, even a dangling link, is replaced rather than followed.
    bool occupied = platform::entry_exists(platform::native_path(path));
    if (occupied) {
        replace_file_atomically(path, secret.bytes());
    } else {
        write_new_private_file(path, secret.bytes());
    }
    return secret;
}

ControlTag control_tag(const ControlSecret& secret, std::uint8_t command, ByteSpan message) {
    constexpr const char* kFailure = "control HMAC failure";
    EvpMacPtr mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    require(mac != nullptr, kFailure);
    EvpMacCtxPtr context(EVP_MAC_CTX_new(mac.get()));
    require(context != nullptr, kFailure);

    // A writable array because the OpenSSL parameter takes a plain char pointer; the size 0 passed
    // with it means the length is found with strlen.
    char digest[] = "SHA3-256";
    OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    ByteSpan key = secret.bytes();
    const std::uint8_t command_byte[1] = {command};
    const Hash512& genesis = genesis_id(kProfile.network);
    ByteSpan domain = as_bytes(kControlDomainTag);
    // The domain tag, genesis id and command byte come before the message, so a tag made for
    // another network or command does not match. All three have fixed lengths, which leaves no
    // doubt where the message begins. Changing the order breaks agreement with the other side.
    bool ok = EVP_MAC_init(context.get(), key.data(), key.size(), parameters) == 1 &&
              EVP_MAC_update(context.get(), domain.data(), domain.size()) == 1 &&
              EVP_MAC_update(context.get(), genesis.data(), genesis.size()) == 1 &&
              EVP_MAC_update(context.get(), command_byte, 1) == 1 &&
              EVP_MAC_update(context.get(), message.data(), message.size()) == 1;
    ControlTag tag{};
    std::size_t length = 0;
    ok = ok && EVP_MAC_final(context.get(), tag.data(), &length, tag.size()) == 1;
    // A shorter MAC would leave the rest of `tag` at zero, so the length has to match exactly.
    require(ok && length == tag.size(), kFailure);
    return tag;
}

Bytes seal_control_request(const ControlSecret& secret, std::uint8_t command, ByteSpan body,
                           std::uint64_t timestamp) {
    require(body.size() <= kMaxControlBodyBytes, "control body limit");
    ControlNonce nonce{};
    require(RAND_bytes(nonce.data(), int(nonce.size())) == 1, "control nonce randomness");

    ByteWriter writer(kControlEnvelopeOverhead + body.size());
    writer.put_bytes(nonce);
    writer.put_u64(timestamp);
    writer.put_bytes(body);
    Bytes envelope = std::move(writer).take();
    // Covers nonce, timestamp and body, the same bytes open_control_request takes as its signed
    // part.
    ControlTag tag = control_tag(secret, command, envelope);
    envelope.insert(envelope.end(), tag.begin(), tag.end());
    return envelope;
}

Bytes open_control_request(ControlContext& context, std::uint8_t command, ByteSpan envelope,
                           std::uint64_t now) {
    // Unsigned on purpose: an envelope shorter than the overhead wraps to a huge body length.
    std::size_t body_length = envelope.size() - kControlEnvelopeOverhead;
    require(body_length <= kMaxControlBodyBytes, "authenticated control payload length");

    // The length check above has to come first: it keeps this subtraction from wrapping and the
    // tag read below within the envelope.
    ByteSpan signed_part = envelope.first(envelope.size() - kControlTagBytes);
    ControlTag expected = control_tag(context.secret, command, signed_part);
    // CRYPTO_memcmp takes the same time wherever the bytes differ. The tag is checked before the
    // nonce and timestamp are used, so a request without the secret cannot fill the replay cache.
    require(
        CRYPTO_memcmp(expected.data(), envelope.data() + signed_part.size(), kControlTagBytes) == 0,
        "control authentication failed");

    ByteReader reader(signed_part);
    ControlNonce nonce = reader.fixed<kControlNonceBytes>();
    std::uint64_t timestamp = reader.u64();
    // Subtracts the smaller from the larger, as unsigned values would wrap: now 100 and timestamp
    // 130 give 30. A skew equal to the window is still accepted.
    std::uint64_t skew = now > timestamp ? now - timestamp : timestamp - now;
    require(skew <= kControlClockWindowSeconds, "control request expired or clock skew");

    // Entries accepted "in the future" survive a backward clock step, so their nonces stay
    // refused until the clock has passed them by the full memory time.
    std::erase_if(context.replay_cache, [now](const auto& entry) {
        // The first test keeps the subtraction from wrapping when the entry lies ahead of `now`.
        return entry.second <= now && now - entry.second > kReplayMemorySeconds;
    });
    require(!context.replay_cache.contains(nonce), "control replay rejected");
    // Runs after old entries are dropped, so they take no room. A full cache refuses the request
    // instead of evicting a nonce, which could then be used again.
    require(context.replay_cache.size() < kReplayCacheCapacity, "control replay-cache capacity");
    // Stored with the time of arrival, not the request's own timestamp, and only once the other
    // checks have passed.
    context.replay_cache.emplace(nonce, now);

    // The 8 is the width of the timestamp read by u64 above.
    ByteSpan body = signed_part.subspan(kControlNonceBytes + 8);
    return Bytes(body.begin(), body.end());
}

}  // namespace vorn::net
