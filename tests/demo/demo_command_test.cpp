/*
 * Runs the whole demo into a string stream and checks the text it prints. The first test reduces
 * each ranking line to its place, so that names and ratings do not matter, then compares the rest
 * with a text built from the session and leaderboard pieces. The second test keeps the ranking
 * lines as printed and compares the last session's two lists with the two final ones.
 */
#include "simple_demo/demo_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ranking_line.h"

namespace simple_demo {
namespace {

// The demo's output with every ranking line replaced by "<rank N>", N its place.
std::string skeleton(const std::string& output) {
  std::istringstream in(output);
  std::string result;
  // getline drops the line end and one is added back to each line, so a missing newline at the
  // very end of the output would not show in the comparison.
  for (std::string line; std::getline(in, line);) {
    const std::optional<int> place = testing_support::ranking_place(line);
    result += place ? "<rank " + std::to_string(*place) + ">" : line;
    result += '\n';
  }
  return result;
}

constexpr const char* kLeaderboards = R"(
📊 Top 5 Singles:
<rank 1>
<rank 2>
<rank 3>
<rank 4>
<rank 5>

📊 Top 5 Doubles:
<rank 1>
<rank 2>
<rank 3>
<rank 4>
<rank 5>
)";

// The two progress lines are fixed text, which fits totals from 41 to 60. The sessions here play
// 50, 55 and 52; a total of 61 would need a third line.
std::string session(int number, int matches) {
  return "Starting session " + std::to_string(number) +
         "...\n  20 matches completed...\n  40 matches completed...\n✅ Completed " +
         std::to_string(matches) + " matches\n" + kLeaderboards;
}

TEST(RunDemo, PrintsThreeSessionsFinalStandingsAndTotals) {
  const std::filesystem::path database =
      std::filesystem::path(testing::TempDir()) / "run_demo_never_opens.db";
  // A file left by an earlier run would make the last check fail, so it goes first.
  std::filesystem::remove(database);

  std::ostringstream out;
  run_demo(database.string(), out);

  const std::string expected =
      "Running 3 sessions with 157+ matches...\n"
      "\n"
      "🏓 Rallyboard Tracker v2.0 - Simple Demo\n"
      "==========================================\n"
      "\n"
      "👥 Generating 20 players...\n"
      "✅ Players generated\n"
      "\n"
      "Session 1: Opening Tournament\n"
      "=============================\n"
      "\n" +
      session(1, 50) +
      "\n"
      "Session 2: Mid-Tournament\n"
      "========================\n"
      "\n" +
      session(2, 55) +
      "\n"
      "Session 3: Finals\n"
      "================\n"
      "\n" +
      session(3, 52) +
      "\n"
      "📧 Final Leaderboards:\n"
      "\n" +
      kLeaderboards +
      "\n"
      "✅ Demo Complete!\n"
      "\n"
      "Total Players: 20\n"
      "Total Matches Across 3 Sessions: 157\n"
      "\n"
      "✅ Demo Complete!\n"
      "\n"
      "Database: " +
      database.string() + "\n";
  EXPECT_EQ(skeleton(out.str()), expected);
  EXPECT_FALSE(std::filesystem::exists(database));
}

TEST(RunDemo, FinalStandingsRepeatTheLastSessions) {
  std::ostringstream out;
  run_demo("pickleball.db", out);
  std::istringstream in(out.str());
  std::vector<std::vector<std::string>> lists;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("📊")) {
      lists.emplace_back();
    } else if (line.starts_with("  ") && !lists.empty()) {
      // Progress lines start with two spaces as well. Those of session 1 are dropped because no
      // list is open yet; those of sessions 2 and 3 land at the end of the doubles list before
      // them. Lists 4 to 7 stay free of them, and only those are compared.
      lists.back().push_back(line);
    }
  }
  // Three sessions and the final standings print two lists each: 4 and 5 are session 3's singles
  // and doubles, 6 and 7 the final ones.
  ASSERT_EQ(lists.size(), 8u);
  EXPECT_EQ(lists[6], lists[4]);
  EXPECT_EQ(lists[7], lists[5]);
}

}  // namespace
}  // namespace simple_demo
