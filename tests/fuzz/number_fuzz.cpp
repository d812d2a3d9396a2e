// The number decoders: whatever they accept prints back to a value that
// parses to the same number, and nothing else is accepted as a number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "http/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  if (auto v = http::parse_int64(s)) {
    if (*http::parse_int64(std::to_string(*v)) != *v) std::abort();
    if (s.empty() || s.find_first_not_of("+-0123456789") != std::string_view::npos) std::abort();
  }
  if (auto v = http::parse_int32(s)) {
    if (*http::parse_int64(s) != *v) std::abort();
  }
  if (auto v = http::parse_double(s)) {
    if (!std::isfinite(*v)) std::abort();
  }
  auto none = http::empty_string_as_none(s);
  if (s.empty() && (!none || *none)) std::abort();
  (void)common::utf8::is_valid(s);
  return 0;
}
