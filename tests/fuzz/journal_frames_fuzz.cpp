// Any bytes as the frame payloads of a block journal, each framed as the writer frames it
// (length, checksum, commit marker) and chained to the one before, so the fuzzer explores
// what lies behind the checksums: the frame's tip and blocks. Input: records of a u32
// length (not zero) and that many payload bytes; a zero length, or a record cut short, ends
// them, and whatever follows is appended raw, like the tail a crash leaves. The load fails with
// Invalid or ResourceLimit, or yields a chain whose bodies all read back and which a second load
// finds the same.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/byte_reader.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "storage/block_body.hpp"
#include "storage/chain_file.hpp"
#include "storage/journal_format.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = vorn::fuzz::scratch().file("journal");
    vorn::Bytes file = vorn::journal_header(vorn::kLocalNet);
    vorn::Hash512 digest = vorn::sha3_512(file);
    vorn::ByteSpan rest(data, size);
    while (rest.size() >= 4) {
        vorn::ByteReader reader(rest);
        const std::uint32_t length = reader.u32();
        if (length == 0 || length > reader.remaining()) {
            if (length == 0) rest = rest.subspan(4);
            break;
        }
        vorn::Bytes payload(rest.begin() + 4, rest.begin() + 4 + length);
        if (payload.size() >= 64) std::copy(digest.begin(), digest.end(), payload.begin());
        vorn::Bytes frame = vorn::encode_frame(payload);
        file.insert(file.end(), frame.begin(), frame.end());
        digest = vorn::sha3_512(payload);
        rest = rest.subspan(4 + length);
    }
    file.insert(file.end(), rest.begin(), rest.end());
    vorn::fuzz::write_file(path, file);

    vorn::Hash512 tip;
    try {
        vorn::ChainState state = vorn::open_chain_file(path, vorn::kLocalNet);
        for (const vorn::Hash512& id : state.accepted) vorn::read_block_body(state, id);
        tip = state.tip;
    } catch (const vorn::Invalid&) {
        return 0;
    } catch (const vorn::ResourceLimit&) {
        return 0;
    }
    if (vorn::open_chain_file(path, vorn::kLocalNet).tip != tip) std::abort();
    return 0;
}
