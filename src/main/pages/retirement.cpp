/*
 * Turns the outcome of a roster change in the store into an HTTP response: a database failure, a
 * 404 or a redirect. All three posts end in the same mapping, but the deletion first picks out a
 * player who has matches, because that outcome shows the edit form again.
 */
#include "main/pages/retirement.h"

#include <string>

#include "main/db_answer.h"
#include "main/pages/players.h"
#include "store/retirement.h"

namespace app {

namespace {

// Every outcome other than kNoSuchPlayer counts as done here, so a caller must deal with
// kHasMatches before passing its result on.
http::Response answer(const db::Result<store::RosterChange>& changed, std::string_view prefix,
                      const std::string& done_location) {
  if (!changed) return database_failure(changed.error(), prefix);
  if (*changed == store::RosterChange::kNoSuchPlayer) return http::text(404, "Player not found");
  return http::see_other(done_location);
}

}  // namespace

http::Response retire_player(const common::RequestContext& ctx, const AppState& state,
                             std::int64_t id) {
  return answer(store::retire_player(ctx, *state.pool, id),
                "Failed to retire player: ", "/players/" + std::to_string(id));
}

http::Response bring_back_player(const common::RequestContext& ctx, const AppState& state,
                                 std::int64_t id) {
  return answer(store::bring_back_player(ctx, *state.pool, id),
                "Failed to bring back player: ", "/players/" + std::to_string(id));
}

http::Response delete_player(const common::RequestContext& ctx, const AppState& state,
                             std::int64_t id, const LoginState& login) {
  auto deleted = store::delete_player(ctx, *state.pool, id);
  if (deleted && *deleted == store::RosterChange::kHasMatches) {
    auto page = edit_player_page(
        ctx, state, id, login,
        "This player has played matches and cannot be deleted: retire them instead.");
    // If the edit page could not be built, its own error status stays instead of turning into 422.
    if (page.status == 200) page.status = 422;
    page.cacheable = false;
    return page;
  }
  return answer(deleted, "Failed to delete player: ", "/players");
}

}  // namespace app
