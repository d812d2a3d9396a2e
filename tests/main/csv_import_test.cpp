/*
 * Runs app::utc_timestamp over a table of texts: accepted ISO date-times come back as "YYYY-MM-DD
 * HH:MM:SS" in UTC, with the offset taken off and fractions of a second cut, and the rest give
 * nullopt.
 */
#include "main/csv_import.h"

#include <gtest/gtest.h>

namespace {

TEST(UtcTimestampTest, IsoTimesWithOrWithoutSecondsAndOffsetsBecomeStoredUtc) {
  struct Case {
    const char* text;
    std::optional<std::string> stored;
  } cases[] = {
      {"2024-05-01 18:30", "2024-05-01 18:30:00"},
      {"2024-05-01T18:30:05", "2024-05-01 18:30:05"},
      {"2024-05-01T18:30:05.250Z", "2024-05-01 18:30:05"},
      {"2024-05-01T20:30+02:00", "2024-05-01 18:30:00"},
      {"2024-05-01T00:30:00+0100", "2024-04-30 23:30:00"},
      {"2023-12-31T22:00-03", "2024-01-01 01:00:00"},
      {"2024-02-29 12:00", "2024-02-29 12:00:00"},
      {"2023-02-29 12:00", std::nullopt},
      {"2024-13-01 12:00", std::nullopt},
      {"2024-05-01 24:00", std::nullopt},
      {"2024-05-01", std::nullopt},
      {"01/05/2024 18:30", std::nullopt},
      {"2024-05-01 18:30 CET", std::nullopt},
      {"2024-05-01T18:30+25:00", std::nullopt},
  };
  // The text is printed on failure, because the cases share this one line.
  for (const auto& c : cases) EXPECT_EQ(app::utc_timestamp(c.text), c.stored) << c.text;
}

}  // namespace
