#include "main/pages/matches.h"

#include <string>

#include "main/db_answer.h"
#include "main/pages/match_form.h"
#include "store/matches.h"
#include "store/players.h"

namespace app {

http::Response new_match_form(const AppState& state, const LoginState& login) {
  auto players = store::player_ratings(*state.pool).value_or({});
  const MatchFormValues fresh;
  return http::html(render_match_form({
      .title = "Record Match - Rallyboard",
      .heading = "🎾 Record Match Result",
      .action = "/matches/new",
      .button = "Record Match",
      .players = players,
      .values = fresh,
      .login = login,
  }));
}

store::MatchEntry match_entry(const NewMatch& form) {
  return {
      .match_type = form.match_type,
      .team1_player1 = form.team1_player1,
      .team1_player2 = form.team1_player2,
      .team2_player1 = form.team2_player1,
      .team2_player2 = form.team2_player2,
      .team1_score = form.team1_score,
      .team2_score = form.team2_score,
  };
}

http::Response create_match(const AppState& state, const NewMatch& form) {
  auto conn = state.pool->acquire_writer();
  if (!conn) return database_failure(conn.error(), "Failed to create session: ");
  auto recorded = store::record_match(**conn, match_entry(form));
  if (!recorded) {
    const auto& failure = recorded.error();
    return database_failure(failure.error, failure.step == store::RecordingStep::session
                                               ? "Failed to create session: "
                                               : "Failed to create match: ");
  }
  return http::see_other("/matches");
}

}  // namespace app
