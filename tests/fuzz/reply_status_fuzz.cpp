// Any bytes as a status or error reply, as the client shows it: the text printed, or the
// remote failure's message, never carries a control character other than the line feed, so
// a hostile node cannot drive the user's terminal.
#include <cstdlib>
#include <string>

#include "core/errors.hpp"
#include "net/frame.hpp"
#include "text/utf8.hpp"

namespace {

void check_printable(const std::string& shown) {
    if (!vorn::text::is_valid_utf8(shown)) std::abort();
    for (unsigned char c : shown) {
        if ((c < 0x20 && c != '\n') || c == 0x7F) std::abort();
    }
    // C1 controls are two bytes in UTF-8: C2 80 .. C2 9F.
    if (shown.find("\xC2\x80") != std::string::npos) std::abort();
    for (std::size_t i = 0; i + 1 < shown.size(); ++i) {
        if (std::uint8_t(shown[i]) == 0xC2 && std::uint8_t(shown[i + 1]) >= 0x80 &&
            std::uint8_t(shown[i + 1]) <= 0x9F)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the reply's command: an error reply or the status itself.
    const std::uint8_t command = data[0] & 1 ? 'E' : 'S';
    vorn::net::Frame reply{command, vorn::Bytes(data + 1, data + size)};
    try {
        vorn::Bytes text = vorn::net::reply_payload(reply);
        if (command == 'E') std::abort();
        check_printable(
            vorn::text::escape_control_characters(std::string(text.begin(), text.end())));
    } catch (const vorn::Invalid& failure) {
        if (command != 'E') std::abort();
        check_printable(vorn::text::escape_control_characters(failure.what()));
    }
    return 0;
}
