/*
 * Tests the path from a form body to a typed record. parse_params splits the text and undoes the
 * escapes, the scalar parsers turn single values into numbers, and decode_record joins both by
 * matching parameter names to the fields a struct lists. The UTF-8 decoder is tested by itself,
 * since decoded text must be valid UTF-8. Failures come back as results carrying a message, so the
 * tests check ok() before they use a value.
 */
#include "http/decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "common/utf8.h"

namespace {

using http::decode_record;
using http::parse_params;

// Covers the kinds of field a record can have: required text and numbers, an optional text, and an
// optional number with a decoder of its own.
struct Sample {
  std::string name;
  std::optional<std::string> email;
  std::int64_t id;
  std::int32_t score;
  double rating;
  std::optional<std::int64_t> partner;
  // decode_record finds the fields through this tuple, which ties each parameter name to a member.
  // A member left out of it would not be filled.
  static constexpr auto fields() {
    return std::tuple{http::field("name", &Sample::name),
                      http::field("email", &Sample::email),
                      http::field("id", &Sample::id),
                      http::field("score", &Sample::score),
                      http::field("rating", &Sample::rating),
                      http::field("partner", &Sample::partner, &http::empty_string_as_none)};
  }
};

TEST(ParseParams, DecodesPercentEscapesAndPlusAsSpace) {
  // A multi-byte character arrives as one escape per byte, in keys as well as values, so é is
  // %C3%A9. A parameter without "=" is kept with an empty value.
  auto params = parse_params("name=Ann+Lee&x=%3C%26%3E&caf%C3%A9=%E2%9C%93&flag&empty=");
  ASSERT_TRUE(params.ok()) << params.error();
  // Stops the test on a wrong count, as the lines below index up to the fifth entry.
  ASSERT_EQ(params->size(), 5u);
  EXPECT_EQ((*params)[0].key, "name");
  EXPECT_EQ((*params)[0].value, "Ann Lee");
  EXPECT_EQ((*params)[1].value, "<&>");
  EXPECT_EQ((*params)[2].key, "café");
  EXPECT_EQ((*params)[2].value, "✓");
  EXPECT_EQ((*params)[3].key, "flag");
  EXPECT_EQ((*params)[3].value, "");
  EXPECT_EQ((*params)[4].value, "");
}

TEST(ParseParams, RejectsBadEscapesAndInvalidUtf8) {
  // The first three are broken escapes. The others unescape well but give bytes that are not
  // UTF-8: a byte that occurs nowhere in it, a lead byte followed by "(", a surrogate (in the
  // key), and an overlong "/".
  for (const char* bad :
       {"name=%", "name=%4", "name=%zz", "name=%FF", "name=%C3%28", "%ED%A0%80=1", "name=%C0%AF"}) {
    EXPECT_FALSE(parse_params(bad).ok()) << bad;
  }
}

// The decoder every part of the system shares (forms, command lines, the
// daily page's first names, mail headers).
TEST(Utf8, DecodesWellFormedSequencesAndTakesAnyOtherByteAlone) {
  using common::utf8::decode;
  struct Case {
    const char* text;
    char32_t value;
    std::size_t length;
    bool valid;
  };
  // An invalid sequence gives U+FFFD and a length of 1 however many bytes it seemed to announce. A
  // caller can thus step on by the length, makes progress every time, and looks at the following
  // bytes afresh.
  const Case cases[] = {
      {"a", U'a', 1, true},
      {"\xC3\xA9", U'\u00E9', 2, true},
      {"\xE2\x80\xA8", U'\u2028', 3, true},
      {"\xF0\x9F\x8E\xBE", U'\U0001F3BE', 4, true},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"\xC2\x85", U'\u0085', 2, true},        // NEL, a C1 control
      {"\xC0\xA0", 0xFFFD, 1, false},          // an overlong space
      {"\xE0\x80\xAF", 0xFFFD, 1, false},      // an overlong '/'
      {"\xED\xA0\x80", 0xFFFD, 1, false},      // a surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // above U+10FFFF
      {"\xE2\x80", 0xFFFD, 1, false},          // cut short
      {"\xC3(", 0xFFFD, 1, false},
      {"\x80", 0xFFFD, 1, false},
      {"\xFF", 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    auto point = decode(c.text);
    EXPECT_EQ(point.value, c.value) << c.text;
    EXPECT_EQ(point.length, c.length) << c.text;
    EXPECT_EQ(point.valid, c.valid) << c.text;
    // Each text holds a single sequence, so the verdict on the whole string must equal the one on
    // its first character.
    EXPECT_EQ(common::utf8::is_valid(c.text), c.valid) << c.text;
  }
  EXPECT_TRUE(common::utf8::is_valid(""));
  EXPECT_TRUE(common::utf8::is_valid("Zoë 🎾"));
}

TEST(ParseScalars, IntegersTakeAnOptionalSignAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // The two limits of the type parse and the next number up does not, so overflow is an error and
  // does not wrap. Leading zeros are decimal: "007" is 7.
  const Case cases[] = {
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"+-1", std::nullopt},
      {"0x10", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = http::parse_int64(c.text);
    EXPECT_EQ(v.ok(), c.value.has_value()) << c.text;
    // Both sides are checked, so a case that is wrong about success is reported above without
    // reading a value that is not there.
    if (v.ok() && c.value) {
      EXPECT_EQ(*v, *c.value) << c.text;
    }
  }
  EXPECT_TRUE(http::parse_int32("2147483647").ok());
  EXPECT_FALSE(http::parse_int32("2147483648").ok());
  EXPECT_EQ(*http::parse_int32("-2147483648"), std::numeric_limits<std::int32_t>::min());
}

TEST(ParseScalars, FloatsMustBeFiniteDecimals) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // 1e400 is well formed but beyond the range of a double, and is refused instead of becoming
  // infinity. The digits before or after the point may be missing, but not the whole number.
  const Case cases[] = {
      {"1500", 1500.0},
      {"1522.5", 1522.5},
      {"-3.25", -3.25},
      {"+7", 7.0},
      {"1e3", 1000.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"nan", std::nullopt},
      {"NaN", std::nullopt},
      {"inf", std::nullopt},
      {"-infinity", std::nullopt},
      {"1e400", std::nullopt},
      {"1,5", std::nullopt},
      {" 1", std::nullopt},
      {"+-1", std::nullopt},
      {"0x1p3", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = http::parse_double(c.text);
    EXPECT_EQ(v.ok(), c.value.has_value()) << c.text;
    if (v.ok() && c.value) {
      EXPECT_DOUBLE_EQ(*v, *c.value) << c.text;
    }
  }
}

TEST(DecodeRecord, ReadsEveryKindOfField) {
  auto r =
      decode_record<Sample>("name=Ann&email=a%40b.c&id=7&score=-3&rating=1500.5&partner=9&other=x");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->name, "Ann");
  EXPECT_EQ(r->email, "a@b.c");
  EXPECT_EQ(r->id, 7);
  EXPECT_EQ(r->score, -3);
  EXPECT_EQ(r->rating, 1500.5);
  EXPECT_EQ(r->partner, 9);
}

TEST(DecodeRecord, OptionalFieldsMayBeAbsentAndEmptyStringAsNoneReadsEmptyAsAbsent) {
  // A required text may be empty as long as its name is present; only the optional fields may be
  // left out altogether.
  auto absent = decode_record<Sample>("name=&id=1&score=2&rating=3");
  ASSERT_TRUE(absent.ok()) << absent.error();
  EXPECT_EQ(absent->name, "");
  EXPECT_EQ(absent->email, std::nullopt);
  EXPECT_EQ(absent->partner, std::nullopt);

  auto empty = decode_record<Sample>("name=x&email=&id=1&score=2&rating=3&partner=");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty->email, "");  // an empty text is still a text
  EXPECT_EQ(empty->partner, std::nullopt);
}

TEST(DecodeRecord, ErrorsNameTheField) {
  struct Case {
    const char* body;
    const char* error;
  };
  // Messages quote the value after unescaping, so %2B is shown as "+". A number that is too large
  // is told apart from text that is no number, and a repeated field is an error even when it is
  // optional.
  const Case cases[] = {
      {"id=1&score=2&rating=3", "missing field `name`"},
      {"name=a&score=2&rating=3", "missing field `id`"},
      {"name=a&name=b&id=1&score=2&rating=3", "duplicate field `name`"},
      {"name=a&id=1&score=2&rating=3&partner=1&partner=2", "duplicate field `partner`"},
      {"name=a&id=x&score=2&rating=3", "id: invalid 64-bit integer `x`"},
      {"name=a&id=1&score=2&rating=", "rating: invalid number ``"},
      {"name=a&id=1&score=2&rating=3&partner=%2B", "partner: cannot parse 64-bit integer from `+`"},
      {"name=a&id=1&score=99999999999&rating=3",
       "score: 32-bit integer out of range `99999999999`"},
  };
  for (const auto& c : cases) {
    auto r = decode_record<Sample>(c.body);
    // Ends the test if decoding succeeded, because there would be no error to compare.
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error(), c.error) << c.body;
  }
}

}  // namespace
