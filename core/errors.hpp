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

// A failure that ends the program meeting it, such as durable state that could not be
// written: handlers of one request let it pass, whatever its kind, by catching this type.
class Fatal : public std::runtime_error {
public:
    explicit Fatal(const std::string& message) : std::runtime_error(message) {}
};

inline void require(bool condition, const char* message) {
    if (!condition) throw Invalid(message);
}

}  // namespace vorn
