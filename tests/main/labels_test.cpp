// Every field label on every form page names its field: tapping a label
// focuses the field, and a screen reader reads the label with it.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "main/pages/balance.h"
#include "main/pages/matches.h"
#include "main/pages/players.h"
#include "support/temp_db.h"

namespace {

class LabelsTest : public testing_support::TempDbTest {};

// How often `needle` occurs in `hay`.
std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(LabelsTest, EveryLabelNamesExactlyOneFieldOfItsPage) {
  auto id = add_player("Ann");
  const struct {
    const char* page;
    std::function<std::string()> body;
    std::size_t labels;
  } cases[] = {
      {"add player", [] { return app::new_player_form().body; }, 2},
      {"edit player", [&] { return app::edit_player_form({}, state_, id).body; }, 4},
      // Two match types, two players per team, two scores.
      {"record match", [&] { return app::new_match_form({}, state_).body; }, 8},
      {"team balancer", [&] { return app::team_balancer_handler({}, state_, {}).body; }, 4},
  };
  const std::regex label(R"re(<label( for="([^"]*)")?)re");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    auto body = c.body();
    std::size_t seen = 0;
    for (std::sregex_iterator it(body.begin(), body.end(), label), end; it != end; ++it, ++seen) {
      ASSERT_TRUE((*it)[1].matched) << "a label without for= at " << it->position();
      const std::string field = (*it)[2];
      EXPECT_EQ(count(body, " id=\"" + field + "\""), 1u) << field;
      EXPECT_EQ(count(body, " for=\"" + field + "\""), 1u) << field;
    }
    EXPECT_EQ(seen, c.labels);
  }
}

}  // namespace
