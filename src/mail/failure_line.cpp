/*
 * Builds the whole failure line in memory, with address and error both escaped by printable(),
 * before writing it.
 */
#include "mail/failure_line.h"

#include <cstdio>

namespace mail {

void report_failure(std::string_view email, std::string_view error) {
  std::string line = "Failed to send to " + printable(email) + ": " + printable(error) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, so UTF-8 survives; a newline becomes \x0a.
    if (u < 0x20 || u == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace mail
