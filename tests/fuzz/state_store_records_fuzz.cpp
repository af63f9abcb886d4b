// Any bytes as a record of the chain's state store, the first byte choosing which: a record
// either fails with Invalid or decodes to what encodes back to exactly the same bytes, so no
// two encodings stand for one record and nothing in a record goes unread. A stored value
// with its check opens only when the check is the one its key and value give.
#include <algorithm>
#include <cstdlib>

#include "core/errors.hpp"
#include "storage/state_store_format.hpp"

namespace {

using vorn::Bytes;
using vorn::ByteSpan;

void require_same(const Bytes& encoded, ByteSpan input) {
    if (!std::equal(encoded.begin(), encoded.end(), input.begin(), input.end())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteSpan input(data + 1, size - 1);
    try {
        switch (data[0] % 7) {
            case 0:
                require_same(vorn::encode_store_position(vorn::decode_store_position(input)),
                             input);
                break;
            case 1:
                require_same(vorn::encode_stored_coin(vorn::decode_stored_coin(input)), input);
                break;
            case 2: {
                const auto [sequence, entry] = vorn::decode_stored_block(input);
                require_same(vorn::encode_stored_block(sequence, entry), input);
                break;
            }
            case 3:
                require_same(vorn::outpoint_key(vorn::decode_outpoint_key(input)), input);
                break;
            case 4:
                require_same(vorn::encode_stored_height(vorn::decode_stored_height(input)), input);
                break;
            case 5:
                require_same(vorn::encode_stored_delta(vorn::decode_stored_delta(input)), input);
                break;
            default: {
                // The key is the first eight bytes, the stored value the rest.
                const ByteSpan key = input.first(std::min<std::size_t>(8, input.size()));
                const ByteSpan stored = input.subspan(key.size());
                require_same(vorn::seal_record(key, vorn::open_record(key, stored)), stored);
                break;
            }
        }
    } catch (const vorn::Invalid&) {
    }
    return 0;
}
