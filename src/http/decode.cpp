/*
 * Turns percent-encoded text into key and value pairs, and single values into numbers, reporting
 * bad input as an error text instead of throwing. Both integer parsers share one template that
 * checks the characters before it converts, so that a malformed number and one out of range get
 * different messages.
 */
#include "http/decode.h"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>
#include <charconv>
#include <cmath>

#include "common/utf8.h"

namespace http {

Decoded<std::vector<Param>> parse_params(std::string_view encoded) {
  std::vector<Param> params;
  if (encoded.empty()) return params;
  // This check must come first: the params_view constructor throws on text that does not parse.
  if (!boost::urls::parse_query(encoded)) return decode_error("invalid percent-encoding");
  boost::urls::params_view view(encoded, boost::urls::encoding_opts(true));
  for (auto p : view) {
    if (p.key.empty() && !p.has_value) continue;  // "a=1&&b=2"
    if (!common::utf8::is_valid(p.key) || !common::utf8::is_valid(p.value))
      return decode_error("invalid UTF-8");
    params.push_back({std::move(p.key), std::move(p.value)});
  }
  return params;
}

namespace {

template <class Int>
Decoded<Int> parse_integer(std::string_view s, const char* what) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty())
    return decode_error(std::string("cannot parse ") + what + " from `" + std::string(s) + "`");
  // Checking the characters first makes "12a" and "--5" invalid instead of out of range.
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return decode_error(std::string("invalid ") + what + " `" + std::string(s) + "`");
    }
  }
  // from_chars takes a '-' but not a '+'.
  std::string_view text = s.front() == '+' ? digits : s;
  Int value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only digits are left by now, so what fails here is the range: 2147483648 as a 32-bit integer,
  // say.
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
  // Dropping the plus must not let a second sign through, so the text is emptied and fails below
  // for want of a digit.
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
  // The digit flag also refuses "." and "-", while "1e999" fails in from_chars as out of range.
  if (!digits || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return decode_error("invalid number `" + std::string(s) + "`");
  }
  return value;
}

// Empty text is a success that holds no value; a lone space still goes to parse_int64 and is an
// error.
Decoded<std::optional<std::int64_t>> empty_string_as_none(std::string_view s) {
  if (s.empty()) return std::optional<std::int64_t>();
  auto v = parse_int64(s);
  if (!v) return decode_error(v.error());
  return std::optional<std::int64_t>(*v);
}

}  // namespace http
