#pragma once

#include <span>
#include <string_view>

namespace demo {

// English first and last names for invented players; plain ASCII letters, no spaces.
std::span<const std::string_view> first_names();
std::span<const std::string_view> last_names();

}  // namespace demo
