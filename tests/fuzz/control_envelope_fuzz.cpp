// Any bytes as a control envelope: refused with Invalid (nobody knows the secret), and the
// replay cache never grows from a refused request.
#include <cstdlib>

#include "core/errors.hpp"
#include "net/control.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vorn::net::ControlContext context(vorn::net::ControlSecret::generate());
    if (size == 0) return 0;
    try {
        vorn::net::open_control_request(context, data[0], vorn::ByteSpan(data + 1, size - 1),
                                        1'800'000'000);
        std::abort();  // a forged tag cannot pass
    } catch (const vorn::Invalid&) {
    }
    if (!context.replay_cache.empty()) std::abort();
    return 0;
}
