// Decoding of URL-encoded query strings and form bodies into records.
//
// A record lists its fields once, in a static `fields()`:
//
//   struct NewPlayer {
//     std::string name;
//     std::optional<std::string> email;
//     static constexpr auto fields() {
//       return std::tuple{http::field("name", &NewPlayer::name),
//                         http::field("email", &NewPlayer::email)};
//     }
//   };
//
// Keys match exactly; other keys are ignored; a key sent twice, a missing
// required field or a value that does not parse is an error whose text names
// the field ("missing field `name`"). std::optional fields may be absent;
// `empty_string_as_none` also reads an empty value as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/expected.h"

namespace http {

template <class T>
using Decoded = common::Expected<T, std::string>;

inline common::Unexpected<std::string> decode_error(std::string message) {
  return {std::move(message)};
}

struct Param {
  std::string key;
  std::string value;  // "" for a key without '='
};

// Percent-decodes `encoded` ("+" is a space). Invalid escapes and decoded
// text that is not UTF-8 are errors.
Decoded<std::vector<Param>> parse_params(std::string_view encoded);

// Decimal integers with an optional sign, nothing else; floats in decimal
// or exponent notation, finite only (nan or inf would poison stored values).
Decoded<std::int64_t> parse_int64(std::string_view s);
Decoded<std::int32_t> parse_int32(std::string_view s);
Decoded<double> parse_double(std::string_view s);

template <class T>
Decoded<T> parse_value(std::string_view s);
template <>
inline Decoded<std::string> parse_value<std::string>(std::string_view s) {
  return std::string(s);
}
template <>
inline Decoded<std::int64_t> parse_value<std::int64_t>(std::string_view s) {
  return parse_int64(s);
}
template <>
inline Decoded<std::int32_t> parse_value<std::int32_t>(std::string_view s) {
  return parse_int32(s);
}
template <>
inline Decoded<double> parse_value<double>(std::string_view s) {
  return parse_double(s);
}

Decoded<std::optional<std::int64_t>> empty_string_as_none(std::string_view s);

template <class R, class M>
struct Field {
  std::string_view name;
  M R::*member;
  Decoded<M> (*parse)(std::string_view);
};

namespace detail {
template <class T>
struct Optional {
  static constexpr bool value = false;
};
template <class T>
struct Optional<std::optional<T>> {
  static constexpr bool value = true;
  using type = T;
};
template <class M>
Decoded<M> parse_member(std::string_view s) {
  if constexpr (Optional<M>::value) {
    auto v = parse_value<typename Optional<M>::type>(s);
    if (!v) return decode_error(v.error());
    return M(std::move(*v));
  } else {
    return parse_value<M>(s);
  }
}
}  // namespace detail

template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member) {
  return {name, member, &detail::parse_member<M>};
}
template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member,
                            Decoded<M> (*parse)(std::string_view)) {
  return {name, member, parse};
}

template <class R>
Decoded<R> decode_record(const std::vector<Param>& params) {
  R record{};
  std::string error;
  auto decode_field = [&](const auto& f) {
    if (!error.empty()) return;
    using M = std::remove_reference_t<decltype(record.*(f.member))>;
    bool seen = false;
    for (const auto& p : params) {
      if (p.key != f.name) continue;
      if (seen) {
        error = "duplicate field `" + std::string(f.name) + "`";
        return;
      }
      seen = true;
      auto v = f.parse(p.value);
      if (!v) {
        error = std::string(f.name) + ": " + v.error();
        return;
      }
      record.*(f.member) = std::move(*v);
    }
    if (!seen && !detail::Optional<M>::value) {
      error = "missing field `" + std::string(f.name) + "`";
    }
  };
  std::apply([&](const auto&... f) { (decode_field(f), ...); }, R::fields());
  if (!error.empty()) return decode_error(std::move(error));
  return record;
}

template <class R>
Decoded<R> decode_record(std::string_view encoded) {
  auto params = parse_params(encoded);
  if (!params) return decode_error(params.error());
  return decode_record<R>(*params);
}

}  // namespace http
