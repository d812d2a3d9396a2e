#include "http/decode.h"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>
#include <charconv>
#include <cmath>

namespace http {

Decoded<std::vector<Param>> parse_params(std::string_view encoded) {
  std::vector<Param> params;
  if (encoded.empty()) return params;
  if (!boost::urls::parse_query(encoded)) return decode_error("invalid percent-encoding");
  boost::urls::params_view view(encoded, boost::urls::encoding_opts(true));
  for (auto p : view) {
    if (p.key.empty() && !p.has_value) continue;  // "a=1&&b=2"
    if (!is_valid_utf8(p.key) || !is_valid_utf8(p.value)) return decode_error("invalid UTF-8");
    params.push_back({std::move(p.key), std::move(p.value)});
  }
  return params;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr std::uint32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

namespace {

template <class Int>
Decoded<Int> parse_integer(std::string_view s, const char* what) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty())
    return decode_error(std::string("cannot parse ") + what + " from `" + std::string(s) + "`");
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return decode_error(std::string("invalid ") + what + " `" + std::string(s) + "`");
    }
  }
  // from_chars takes a '-' but not a '+'.
  std::string_view text = s.front() == '+' ? digits : s;
  Int value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return decode_error(std::string(what) + " out of range `" + std::string(s) + "`");
  }
  return value;
}

}  // namespace

Decoded<std::int64_t> parse_int64(std::string_view s) {
  return parse_integer<std::int64_t>(s, "64-bit integer");
}

Decoded<std::int32_t> parse_int32(std::string_view s) {
  return parse_integer<std::int32_t>(s, "32-bit integer");
}

Decoded<double> parse_double(std::string_view s) {
  std::string_view text = s;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.size() != s.size() && !text.empty() && text.front() == '-') text = {};  // "+-1"
  bool digits = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c != '.' && c != 'e' && c != 'E' && c != '-' && c != '+') {
      digits = false;  // letters: "inf", "nan", "0x1p3"
      break;
    }
  }
  double value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (!digits || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return decode_error("invalid number `" + std::string(s) + "`");
  }
  return value;
}

Decoded<std::optional<std::int64_t>> empty_string_as_none(std::string_view s) {
  if (s.empty()) return std::optional<std::int64_t>();
  auto v = parse_int64(s);
  if (!v) return decode_error(v.error());
  return std::optional<std::int64_t>(*v);
}

}  // namespace http
