#pragma once

#include <stdexcept>
#include <string>

namespace vorn {

// Every malformed, out-of-limit or consensus-invalid input ends here, with one of the
// short lower-case messages that cross the wire unchanged.
class Invalid : public std::runtime_error {
public:
    explicit Invalid(const std::string& message) : std::runtime_error(message) {}
};

// A local budget of the chain state ran out: the block concerned is not judged invalid,
// which is why callers must be able to tell this apart from Invalid by type.
class ResourceLimit : public std::runtime_error {
public:
    explicit ResourceLimit(const std::string& message) : std::runtime_error(message) {}
};

inline void require(bool condition, const char* message) {
    if (!condition) throw Invalid(message);
}

}  // namespace vorn
