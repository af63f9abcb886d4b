// The standard's own verdicts on ML-DSA-65 signatures (NIST's ACVP vectors, see the
// fixture's header) for both verifiers: ours and OpenSSL's.
#include <gtest/gtest.h>
#include <openssl/core_names.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/hex.hpp"
#include "core/mldsa.hpp"
#include "core/mldsa65_verify.hpp"
#include "core/openssl_types.hpp"
#include "core/shake.hpp"
#include "tests/support/mldsa_cases.hpp"

namespace vorn {
namespace {

// The included data supplies the string literal that initialises this pointer.
constexpr const char* kVectors =
#include "tests/core/data/mldsa65_sigver.inc"
    ;

// One test case. With given_mu set, message holds the 64-byte mu itself, and our verifier does not
// read context.
struct Vector {
    std::string kind;
    bool given_mu = false;
    Bytes context, key, message, signature;
    bool valid = false;
};

// Collects name and value lines into fields until a valid line completes the record, so valid has
// to come last in each one. A field that a record lacks makes fields.at throw.
std::vector<Vector> read_vectors() {
    std::vector<Vector> vectors;
    std::map<std::string, std::string> fields;
    std::string kind, line;
    std::istringstream in(kVectors);
    auto hex = [&](const char* name) { return from_hex(fields.at(name)).value(); };
    while (std::getline(in, line)) {
        if (line.rfind("# ", 0) == 0) {
            // The heading applies to each record up to the next heading, since clearing the fields
            // leaves kind alone.
            kind = line.substr(2);
        } else if (const auto equals = line.find(" = "); equals != std::string::npos) {
            fields[line.substr(0, equals)] = line.substr(equals + 3);
        } else if (line.rfind("valid =", 0) == 0 || line.rfind("context =", 0) == 0) {
            // An empty value without a trailing space does not contain the separator searched for
            // above. Storing an empty string lets the lookup of context succeed.
            fields[line.substr(0, line.find(' '))] = "";
        }
        if (fields.count("valid")) {
            vectors.push_back({kind, fields.at("mode") == "mu", hex("context"), hex("key"),
                               hex("message"), hex("signature"), fields.at("valid") == "1"});
            // Without this, the next line would complete another record, and a missing field would
            // silently take its predecessor's value.
            fields.clear();
        }
    }
    return vectors;
}

// OpenSSL's verdict, with the context or the given mu passed as signature parameters.
bool openssl_verdict(const Vector& v) {
    EvpPkeyCtxPtr import(EVP_PKEY_CTX_new_from_name(nullptr, kMlDsaAlgorithm, nullptr));
    OsslParamBldPtr key_params(OSSL_PARAM_BLD_new());
    OSSL_PARAM_BLD_push_octet_string(key_params.get(), OSSL_PKEY_PARAM_PUB_KEY, v.key.data(),
                                     v.key.size());
    OsslParamPtr key_list(OSSL_PARAM_BLD_to_param(key_params.get()));
    EVP_PKEY* raw_key = nullptr;
    // Failed setup throws instead of returning false, so that it cannot pass for a rejected
    // signature on the vectors expected to be invalid.
    if (EVP_PKEY_fromdata_init(import.get()) != 1 ||
        EVP_PKEY_fromdata(import.get(), &raw_key, EVP_PKEY_PUBLIC_KEY, key_list.get()) != 1)
        throw std::runtime_error("key import");
    // The import hands over a new key object, which this wrapper now owns.
    EvpPkeyPtr key(raw_key);

    OsslParamBldPtr builder(OSSL_PARAM_BLD_new());
    OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_SIGNATURE_PARAM_CONTEXT_STRING,
                                     v.context.data(), v.context.size());
    // With this set to 1, OpenSSL takes the message bytes as mu and skips its own hashing of key,
    // context and message.
    OSSL_PARAM_BLD_push_int(builder.get(), OSSL_SIGNATURE_PARAM_MU, v.given_mu ? 1 : 0);
    OsslParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    EvpMdCtxPtr context(EVP_MD_CTX_new());
    if (EVP_DigestVerifyInit_ex(context.get(), nullptr, nullptr, nullptr, nullptr, key.get(),
                                params.get()) != 1)
        throw std::runtime_error("verify init");
    // Both a mismatch (0) and an error (negative) count as a rejection.
    return EVP_DigestVerify(context.get(), v.signature.data(), v.signature.size(), v.message.data(),
                            v.message.size()) == 1;
}

// Ours: mu as the standard frames a message with its context, or as given.
bool our_verdict(const Vector& v, mldsa65::Path path) {
    // The key must have its full encoded length: preparing a shorter one gives null, which is
    // dereferenced below.
    const auto key = mldsa65_prepare_key(v.key, path);
    if (v.given_mu) {
        // The fixed-size span reads 64 bytes unchecked, so a given mu must be at least that long.
        return mldsa65_verify_mu(*key, std::span<const std::uint8_t, 64>(v.message.data(), 64),
                                 v.signature, path);
    }
    std::uint8_t mu[64];
    Shake hash(Shake::kShake256Rate);
    hash.absorb(key->key_hash);
    // Zero selects the pure, not prehashed, form. The length takes one byte, so a context may have
    // at most 255 bytes; one of 10 bytes is framed as 0, 10.
    const std::uint8_t framing[2] = {0, static_cast<std::uint8_t>(v.context.size())};
    hash.absorb(framing);
    hash.absorb(v.context);
    hash.absorb(v.message);
    hash.squeeze(mu);
    return mldsa65_verify_mu(*key, mu, v.signature, path);
}

TEST(MlDsa65KnownAnswers, BothVerifiersGiveTheStandardsVerdicts) {
    const std::vector<Vector> vectors = read_vectors();
    // Stops a parser that finds too few records from letting the loop pass with little or nothing
    // checked.
    ASSERT_EQ(vectors.size(), 12u);
    std::size_t valid = 0, pure_empty_context = 0;
    for (const Vector& v : vectors) {
        for (mldsa65::Path path : test::available_mldsa65_paths()) {
            EXPECT_EQ(our_verdict(v, path), v.valid)
                << "ours, " << mldsa65::path_name(path) << ": " << v.kind;
        }
        EXPECT_EQ(openssl_verdict(v), v.valid) << "OpenSSL: " << v.kind;
        valid += v.valid;
        // The entry points below take neither a context nor a mu, so only vectors with an empty
        // context and a real message fit them.
        if (!v.given_mu && v.context.empty()) {
            // The form our signatures take goes through the everyday entry points as well.
            ++pure_empty_context;
            EXPECT_EQ(mldsa65_verify(v.key, v.message, v.signature), v.valid);
            EXPECT_EQ(mldsa_verify(v.key, v.message, v.signature), v.valid);
        }
    }
    // These totals show that acceptance was tested as well as rejection, and that the branch above
    // did run.
    EXPECT_EQ(valid, 4u);
    EXPECT_EQ(pure_empty_context, 1u);
}

}  // namespace
}  // namespace vorn
