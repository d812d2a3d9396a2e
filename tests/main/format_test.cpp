/*
 * Checks how rating values and timestamps become page text: a table runs each value through four
 * formatters, and two further tests pin the cut to 32 bits and the 16-byte prefix.
 */
#include "main/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(Format, NumbersOnPages) {
  struct Case {
    double value;
    const char* whole;
    const char* one_decimal;
    const char* signed_cut;
    const char* signed_whole;
  };
  const double nan = std::nan("");
  // Rounding to a whole number also sends ties to the even digit, so 1522.5 gives 1522 while
  // 1523.5 gives 1524.
  const Case cases[] = {
      {1522.5, "1522", "1522.5", "+1522", "+1522"},
      {1523.5, "1524", "1523.5", "+1523", "+1524"},
      {1500.0, "1500", "1500.0", "+1500", "+1500"},
      {1499.5, "1500", "1499.5", "+1499", "+1500"},
      {40.72727272727273, "41", "40.7", "+40", "+41"},
      {-40.72727272727273, "-41", "-40.7", "-40", "-41"},
      {0.4, "0", "0.4", "+0", "+0"},
      {-0.4, "-0", "-0.4", "0", "-0"},
      {0.0, "0", "0.0", "+0", "+0"},
      {-0.0, "-0", "-0.0", "+0", "+0"},
      {0.25, "0", "0.2", "+0", "+0"},  // 0.25 is exact: the tie goes to the even digit
      {0.35, "0", "0.3", "+0", "+0"},  // 0.35 is stored just below .35
      {nan, "nan", "nan", "0", "nan"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::whole(c.value), c.whole) << c.value;
    EXPECT_EQ(app::one_decimal(c.value), c.one_decimal) << c.value;
    // Sign and digits are decided apart: -0.4 is below zero, so it gets no plus, and its cut value
    // 0 has no minus, giving "0"; -0.0 is not below zero and gives "+0".
    EXPECT_EQ(app::signed_cut(c.value), c.signed_cut) << c.value;
    EXPECT_EQ(app::signed_whole(c.value), c.signed_whole) << c.value;
  }
}

TEST(Format, CutSaturatesAtThe32BitLimits) {
  EXPECT_EQ(app::cut_i32(1623.9), 1623);
  EXPECT_EQ(app::cut_i32(-3.9), -3);
  EXPECT_EQ(app::cut_i32(3e10), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(app::cut_i32(-3e10), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(app::cut_i32(std::numeric_limits<double>::infinity()),
            std::numeric_limits<std::int32_t>::max());
  // NaN compares false with both limits, so it needs a result of its own.
  EXPECT_EQ(app::cut_i32(std::nan("")), 0);
}

TEST(Format, First16CharactersOfATimestamp) {
  EXPECT_EQ(app::first16("2025-03-14 18:05:33"), "2025-03-14 18:05");
  EXPECT_EQ(app::first16("2025-03-14"), "2025-03-14");
  EXPECT_EQ(app::first16(""), "");
  // Never cut inside a character: "é" takes bytes 15 and 16.
  EXPECT_EQ(app::first16("2025-03-14 18:0é:00"), "2025-03-14 18:0");
}

}  // namespace
