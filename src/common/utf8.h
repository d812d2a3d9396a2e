// The one UTF-8 decoder: well-formed sequences as RFC 3629 defines them (no
// overlong forms, no surrogates, nothing above U+10FFFF).
#pragma once

#include <cstddef>
#include <string_view>

namespace common::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Whether `byte` continues a sequence rather than starting one.
constexpr bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes taken from the text
  bool valid;
};

// The code point at the front of `text`, which must not be empty. A byte
// that does not start a well-formed sequence is taken alone, as
// U+FFFD and not valid.
constexpr CodePoint decode(std::string_view text) {
  constexpr CodePoint kInvalid{kReplacement, 1, false};
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length;
  char32_t value;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07;
  } else {
    return kInvalid;
  }
  if (length > text.size()) return kInvalid;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if (!is_continuation(next)) return kInvalid;
    value = (value << 6) | (next & 0x3F);
  }
  constexpr char32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kMinForLength[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return kInvalid;
  }
  return {value, length, true};
}

constexpr bool is_valid(std::string_view text) {
  while (!text.empty()) {
    const auto point = decode(text);
    if (!point.valid) return false;
    text.remove_prefix(point.length);
  }
  return true;
}

}  // namespace common::utf8
