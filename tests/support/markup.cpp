/*
 * Holds each run of whitespace back until the next visible character decides whether a space is
 * kept.
 */
#include "support/markup.h"

namespace testing_support {

std::string normalize_markup(std::string_view markup) {
  std::string out;
  out.reserve(markup.size());
  bool pending_space = false;
  for (char c : markup) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      pending_space = true;
      continue;
    }
    // Whitespace at either end is dropped as well: " a \n b " becomes "a b".
    if (pending_space && !out.empty() && !(out.back() == '>' && c == '<')) out += ' ';
    pending_space = false;
    out += c;
  }
  return out;
}

bool has(std::string_view body, std::string_view part) {
  return normalize_markup(body).find(normalize_markup(part)) != std::string::npos;
}

}  // namespace testing_support
