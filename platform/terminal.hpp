#pragma once

namespace vorn::platform {

// Whether standard error is an interactive terminal, where a line may be redrawn in place;
// false for files, pipes and a closed stream.
bool standard_error_is_terminal() noexcept;

}  // namespace vorn::platform
