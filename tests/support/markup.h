// Markup compared by what it says, not by how it is indented.
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

// Every run of whitespace made one space, and whitespace between two tags
// dropped, so a re-indented template compares equal.
std::string normalize_markup(std::string_view markup);

// `part` occurs in `body`, both compared as normalize_markup() leaves them.
bool has(std::string_view body, std::string_view part);

}  // namespace testing_support
