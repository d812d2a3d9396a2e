/*
 * Shows the empty record-match form and stores what it posts. A post becomes a store entry through
 * match_entry, is written by store::record_match_once together with its token, and is answered
 * with a redirect to /matches that carries a notice. create_match takes the same path with a
 * default-constructed token.
 */
#include "main/pages/matches.h"

#include <string>

#include "main/db_answer.h"
#include "main/pages/match_form.h"
#include "main/pages/match_notice.h"
#include "store/matches.h"
#include "store/players.h"

namespace app {

http::Response new_match_form(const common::RequestContext& ctx, const AppState& state,
                              const LoginState& login) {
  const auto read = store::active_player_ratings(ctx, *state.pool);
  const MatchFormValues fresh;
  auto res = http::html(render_match_form({
      .title = "Record Match - Rallyboard",
      .heading = "🎾 Record Match Result",
      .action = "/matches/new",
      .button = "Record Match",
      .players = read.value,
      .values = fresh,
      .login = login,
  }));
  // The form is served even when the player read was incomplete, but is then not marked cacheable,
  // so a short picker list is not kept.
  res.cacheable = read.complete();
  return res;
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

http::Response create_match(const common::RequestContext& ctx, const AppState& state,
                            const NewMatch& form) {
  return create_match_once(ctx, state, form, FormToken{});
}

http::Response create_match_once(const common::RequestContext& ctx, const AppState& state,
                                 const NewMatch& form, const FormToken& token) {
  auto recorded = store::record_match_once(ctx, *state.pool, match_entry(form), token.value());
  // Two layers to unpack: the outer result says whether the database work succeeded, and the inner
  // one is empty when the token was used before. Only when both are filled is **recorded the match
  // id.
  if (!recorded) {
    const auto& failure = recorded.error();
    return database_failure(failure.error, failure.step == store::RecordingStep::kSession
                                               ? "Failed to create session: "
                                               : "Failed to create match: ");
  }
  auto res = http::see_other("/matches");
  carry_notice(res, *recorded ? result_notice(ctx, state, "Recorded", **recorded, match_entry(form))
                              : repeat_notice());
  return res;
}

}  // namespace app
