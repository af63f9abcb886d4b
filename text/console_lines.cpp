#include "text/console_lines.hpp"

#include <algorithm>

namespace vorn::text {

namespace {

bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// Overwrites the text before it is released, through a volatile pointer so that the stores
// are not dropped as dead.
void wipe(std::u16string& text) {
    volatile char16_t* unit = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) unit[i] = 0;
    text.clear();
}

}  // namespace

std::u16string ConsoleLineJoiner::take(std::u16string_view piece) {
    std::u16string text;
    text.reserve(held_.size() + piece.size());
    text.append(held_).append(piece);
    wipe(held_);
    std::size_t end = text.size();
    if (end > 0 && (text[end - 1] == u'\r' || is_high_surrogate(text[end - 1]))) {
        held_.assign(1, text[end - 1]);
        --end;
    }
    std::u16string joined;
    joined.reserve(end);
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == u'\r' && i + 1 < end && text[i + 1] == u'\n') continue;
        joined.push_back(text[i]);
    }
    wipe(text);
    return joined;
}

void ConsoleLineJoiner::clear() {
    wipe(held_);
}

}  // namespace vorn::text
