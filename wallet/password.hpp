#pragma once

#include <cstddef>
#include <string_view>

#include "core/secret_bytes.hpp"

namespace vorn {

// Passwords are bytes as typed: no trimming, no normalisation.
inline constexpr std::size_t kMaxPasswordBytes = 1024;
inline constexpr std::size_t kMinNewPasswordBytes = 12;

// Writes `prompt` on standard error and reads one line from the console on standard input
// with echo off; echo comes back on every path, an interrupt included. Returns the bytes
// before the line feed: "password requires an interactive console" (standard input is no
// console; nothing is read), "disable console echo", "password length must be 1..1024 bytes",
// "password read requires a nonempty complete line" (an empty line or the end of input).
SecretBytes read_password(std::string_view prompt);

}  // namespace vorn
