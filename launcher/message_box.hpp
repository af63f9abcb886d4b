#pragma once

#include <string_view>

namespace vorn::launcher {

// The launcher's one way to report a failure: an error box with an OK button and no owner.
// The build that the tests run writes the text to a file named by the environment instead,
// so a test can read what a user would have seen without a person to close the box.
void show_error(std::wstring_view text, std::wstring_view caption);

}  // namespace vorn::launcher
