// Every field label on every form page names its field: tapping a label
// focuses the field, and a screen reader reads the label with it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The for= value of each <label in `body`, in order; none for a label
// without one.
std::vector<std::optional<std::string>> label_targets(const std::string& body) {
  std::vector<std::optional<std::string>> targets;
  constexpr std::string_view kLabel = "<label", kFor = " for=\"";
  for (auto at = body.find(kLabel); at != std::string::npos; at = body.find(kLabel, at + 1)) {
    auto rest = std::string_view(body).substr(at + kLabel.size());
    auto end = rest.find('"', kFor.size());
    if (!rest.starts_with(kFor) || end == std::string_view::npos) {
      targets.emplace_back();
      continue;
    }
    targets.emplace_back(rest.substr(kFor.size(), end - kFor.size()));
  }
  return targets;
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    auto body = c.body();
    auto targets = label_targets(body);
    for (std::size_t i = 0; i < targets.size(); ++i) {
      ASSERT_TRUE(targets[i]) << "label " << i << " has no for=";
      const std::string& field = *targets[i];
      EXPECT_EQ(count(body, " id=\"" + field + "\""), 1u) << field;
      EXPECT_EQ(count(body, " for=\"" + field + "\""), 1u) << field;
    }
    EXPECT_EQ(targets.size(), c.labels);
  }
}

}  // namespace
