// Any bytes as a control envelope for a node whose secret the seeds were sealed with: refused
// with Invalid and the replay cache unchanged, or opened once; the same envelope a second
// time is a replay.
#include <cstdlib>

#include "core/errors.hpp"
#include "net/control.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vorn::net::ControlContext context(
        vorn::net::ControlSecret::from_bytes(vorn::Bytes(vorn::net::kControlSecretBytes, 0x22)));
    if (size == 0) return 0;
    const std::uint8_t command = data[0];
    const vorn::ByteSpan envelope(data + 1, size - 1);
    const vorn::net::ReplayCache before = context.replay_cache;
    try {
        vorn::net::open_control_request(context, command, envelope, vorn::fuzz::kFuzzWallSeconds);
    } catch (const vorn::Invalid&) {
        if (context.replay_cache != before) std::abort();
        return 0;
    }
    if (context.replay_cache.size() != before.size() + 1) std::abort();
    try {
        vorn::net::open_control_request(context, command, envelope, vorn::fuzz::kFuzzWallSeconds);
        std::abort();
    } catch (const vorn::Invalid&) {
    }
    // Seeds open again on the next run of the same input.
    context.replay_cache.clear();
    return 0;
}
