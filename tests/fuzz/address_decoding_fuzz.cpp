// Any text as an address of the development network: refused with Invalid, or a key id
// whose address is exactly that text (one text per key id).
#include <cstdlib>
#include <string>

#include "core/address.hpp"
#include "core/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    vorn::KeyId id;
    try {
        id = vorn::decode_address(text, vorn::kLocalNet);
    } catch (const vorn::Invalid&) {
        return 0;
    }
    if (vorn::encode_address(id, vorn::kLocalNet) != text) std::abort();
    return 0;
}
