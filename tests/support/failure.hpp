#pragma once

#include <string>

#include "core/errors.hpp"

namespace vorn::test {

// The message of the Invalid that `action` throws, or "no failure". Tests compare it with
// the exact text the system must produce.
template <typename Action>
std::string failure_of(Action&& action) {
    try {
        action();
    } catch (const Invalid& failure) {
        return failure.what();
    }
    return "no failure";
}

}  // namespace vorn::test
