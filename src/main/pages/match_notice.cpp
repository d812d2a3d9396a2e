/*
 * Words the notices that follow a change to a match. result_notice looks the names up in the store
 * on each call, works out winner and loser from the entry's scores and attaches the match id;
 * repeat_notice is a fixed sentence with no id attached.
 */
#include "main/pages/match_notice.h"

#include <map>
#include <string>
#include <vector>

#include "main/format.h"
#include "store/players.h"
#include "store/rules.h"

namespace app {

Notice result_notice(const common::RequestContext& ctx, const AppState& state,
                     std::string_view verb, std::int64_t id, const store::MatchEntry& entry) {
  std::map<std::int64_t, std::string> names;
  for (auto& p : store::player_ratings(ctx, *state.pool).value) names[p.id] = std::move(p.name);
  auto side = [&](int team) {
    std::string out;
    for (auto player : store::side(entry, team)) {
      if (!out.empty()) out += " & ";
      // A player missing from the map is written by number, so a failed name read costs the names
      // and not the notice.
      auto found = names.find(player);
      out += found != names.end() ? found->second : "#" + std::to_string(player);
    }
    return out;
  };
  const int winner = store::winning_team(entry.team1_score, entry.team2_score);
  // Teams are numbered 1 and 2, so 3 minus the winner is the other team: 3 - 2 = 1.
  const int loser = 3 - winner;
  const auto score = [&](int team) { return team == 1 ? entry.team1_score : entry.team2_score; };
  std::string headline = std::string(verb) + ": " + side(winner) + " beat " + side(loser) + " " +
                         std::to_string(score(winner)) + "–" + std::to_string(score(loser));
  if (entry.team1_score == entry.team2_score) headline += " (equal scores count for Team 2)";
  headline += ", +" + one_decimal(store::rating_step(entry.team1_score, entry.team2_score));
  auto notice = notice_of(std::move(headline));
  notice.match_id = id;
  return notice;
}

Notice repeat_notice() {
  return notice_of("Already sent: this form was sent before, so nothing more was changed.");
}

}  // namespace app
