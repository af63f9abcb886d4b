#pragma once

#include <string>
#include <string_view>

namespace vorn::text {

// A Windows console hands out a line in UTF-16 pieces whose boundaries fall anywhere: between
// a carriage return and its line feed, or between the two halves of a surrogate pair. Joined
// here, a line reads the same whatever the pieces: every CR LF becomes one LF, and a piece
// that ends in a CR or a high surrogate keeps it back until the next piece shows what follows.
// What is held may be part of a password: clear() wipes it, and so does destruction.
class ConsoleLineJoiner {
public:
    ConsoleLineJoiner() = default;
    ~ConsoleLineJoiner() { clear(); }
    ConsoleLineJoiner(const ConsoleLineJoiner&) = delete;
    ConsoleLineJoiner& operator=(const ConsoleLineJoiner&) = delete;

    // The text of `piece` after what earlier pieces held back, ready to convert; empty when
    // all of it is held back.
    std::u16string take(std::u16string_view piece);

    void clear();

private:
    std::u16string held_;
};

}  // namespace vorn::text
