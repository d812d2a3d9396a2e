// The record-match form's look and field names, shared by recording a match
// and correcting one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/html.h"
#include "main/shell.h"
#include "store/players.h"

namespace app {

// What the form shows as chosen and typed.
struct MatchFormValues {
  std::string match_type = "singles";
  // team1_player1, team1_player2, team2_player1, team2_player2
  std::array<std::optional<std::int64_t>, 4> players{};
  std::int32_t team1_score = 11;
  std::int32_t team2_score = 0;
};

struct MatchForm {
  std::string_view title;
  std::string_view heading;
  std::string_view action;
  std::string_view button;
  const std::vector<store::PlayerRatings>& players;
  const MatchFormValues& values;
  Html before_form{};  // between the navigation bar and the form, e.g. a message
  Html after_form{};   // e.g. a second form
  std::string_view extra_style{};
  LoginState login{};
};

// The whole page: the form with the players in all four pickers, the
// chosen ones selected, the second pickers shown only for doubles.
std::string render_match_form(const MatchForm& form);

}  // namespace app
