/*
 * Lets a recorded match be corrected or removed, using the same form that records one. edit_page
 * draws that form with the stored values on a GET and with the posted ones after a refusal, so
 * what was entered is not lost. A posted correction must pass refusal, which needs no database,
 * before store::correct_match is called, and the outcome selects the redirect, the 404 or the form
 * again. Removal has no fields to check and goes straight to the store with its token.
 */
#include "main/pages/match_edit.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/db_answer.h"
#include "main/format.h"
#include "main/html.h"
#include "main/pages/match_form.h"
#include "main/pages/match_notice.h"
#include "store/corrections.h"

namespace app {

namespace {

constexpr int kRefused = 422;

constexpr std::string_view kEditStyle = R"css(
        .match-note { color: #666; text-align: center; margin: 0 0 20px 0; }
        .form-error { background: #f8d7da; color: #721c24; padding: 12px 15px; border-radius: 8px; margin-bottom: 20px; font-weight: bold; }
)css";

const Template kNote(R"html(
        <p class="match-note">Recorded {{date}}. Saving or removing replays every later rating of the players concerned.</p>)html");
const Template kError(R"html(
        <div class="form-error" role="alert">{{message}}</div>)html");
// Stands after the edit form as a form of its own, since HTML forms cannot nest. Declining the
// confirmation cancels the submit event, so the match form's script does not count this form as
// sent; that script also fills the empty form_token.
const Template kAfterForm(R"html(
        <form method="POST" action="/matches/{{id}}/remove" style="margin-top: 15px;" onsubmit="return confirm('Remove this match and replay the later ratings?')">
            <input type="hidden" name="form_token" value="">
            <button type="submit" class="btn btn-danger" style="width: 100%; padding: 14px; font-size: 16px;">Remove this match</button>
        </form>{{back}})html");
constexpr const char* kBackLink = R"html(
        <a href="/matches" class="back-link">← Back to History</a>)html";

// An index past the end gives an empty slot, which the form shows as no choice. For a singles
// match with sides {7} and {9}, stored_values gets 7, none, 9, none.
std::optional<std::int64_t> nth(const std::vector<std::int64_t>& ids, std::size_t i) {
  if (i < ids.size()) return ids[i];
  return std::nullopt;
}

// The order of the players is fixed: both of team 1, then both of team 2. render_match_form takes
// positions 0 and 1 for the first team box and 2 and 3 for the second, so posted_values has to
// keep the same order.
MatchFormValues stored_values(const store::RecordedMatch& m) {
  return {
      .match_type = m.match_type,
      .players = {nth(m.team1, 0), nth(m.team1, 1), nth(m.team2, 0), nth(m.team2, 1)},
      .team1_score = m.team1_score,
      .team2_score = m.team2_score,
  };
}

MatchFormValues posted_values(const NewMatch& form) {
  return {
      .match_type = form.match_type,
      .players = {form.team1_player1, form.team1_player2, form.team2_player1, form.team2_player2},
      .team1_score = form.team1_score,
      .team2_score = form.team2_score,
  };
}

// Why the result cannot be stored as posted, or none. The record-match
// route keeps its own, looser rules.
std::optional<std::string_view> refusal(const NewMatch& form) {
  // The checks stop at the first failure, so a doubles post at 11 to 11 with a missing partner is
  // told only about the scores. The messages are literals, so the returned view stays valid after
  // the function ends.
  bool doubles = form.match_type == "doubles";
  if (!doubles && form.match_type != "singles") return "Choose singles or doubles.";
  if (form.team1_score < 0 || form.team2_score < 0) return "Scores cannot be negative.";
  if (form.team1_score == form.team2_score) {
    return "The scores are equal: a match needs a winner.";
  }
  if (doubles && (!form.team1_player2 || !form.team2_player2)) {
    return "Each side of a doubles match needs two players.";
  }
  // Both sides go into one list, so a player is caught whether repeated within a side or across
  // the two. With 3 and 5 against 5 and 8, the second and third entries match. Starting j after i
  // compares each pair once and no entry with itself.
  auto players = store::side(match_entry(form), 1);
  for (auto id : store::side(match_entry(form), 2)) players.push_back(id);
  for (std::size_t i = 0; i < players.size(); ++i) {
    for (std::size_t j = i + 1; j < players.size(); ++j) {
      if (players[i] == players[j]) return "A player can play only once in a match.";
    }
  }
  return std::nullopt;
}

http::Response edit_page(std::int64_t id, const store::RecordedMatch& match,
                         const std::vector<store::PlayerRatings>& players,
                         const MatchFormValues& values, std::string_view error,
                         const LoginState& login) {
  std::string before = kNote.render({{"date", first16(match.timestamp)}});
  if (!error.empty()) kError.render_to(before, {{"message", error}});
  const auto action = "/matches/" + std::to_string(id) + "/edit";
  return http::html(render_match_form({
      .title = "Edit Match - Rallyboard",
      .heading = "✏️ Edit Match",
      .action = action,
      .button = "Save Changes",
      .players = players,
      .values = values,
      .before_form = Html{std::move(before)},
      // Logged out, the form's "Log in to record" stands for the removal too.
      .after_form = shows_controls(login) ? Html{kAfterForm.render({{"id", std::to_string(id)},
                                                                    {"back", HtmlRef{kBackLink}}})}
                                          : Html{kBackLink},
      .extra_style = kEditStyle,
      .login = login,
  }));
}

http::Response refused(http::Response page) {
  page.status = kRefused;
  return page;
}

http::Response not_found() { return http::text(404, "Match not found"); }

// The 303 makes the browser fetch the history with a GET, so reloading that page does not post the
// form again.
http::Response with_notice(const Notice& notice) {
  auto res = http::see_other("/matches");
  carry_notice(res, notice);
  return res;
}

}  // namespace

http::Response edit_match_form(const common::RequestContext& ctx, const AppState& state,
                               std::int64_t id, const LoginState& login) {
  auto read = store::match_for_editing(ctx, *state.pool, id);
  if (!read) return database_failure(read.error());
  const auto& editing = read->value;
  if (!editing.match) return not_found();
  const auto& match = *editing.match;
  auto res = edit_page(id, match, editing.players, stored_values(match), {}, login);
  // A page built from a read that does not report itself complete is not marked cacheable.
  res.cacheable = read->complete();
  return res;
}

http::Response update_match(const common::RequestContext& ctx, const AppState& state,
                            std::int64_t id, const NewMatch& form, const FormToken& token,
                            const LoginState& login) {
  // A refused form is shown again with the pickers filled, which takes the
  // match and the player list; a correction that goes through needs neither.
  // An unknown match is 404 either way.
  auto show_refused = [&](std::string_view why) {
    auto read = store::match_for_editing(ctx, *state.pool, id);
    if (!read) return database_failure(read.error(), "Failed to update match: ");
    const auto& editing = read->value;
    if (!editing.match) return not_found();
    return refused(edit_page(id, *editing.match, editing.players, posted_values(form), why, login));
  };
  if (auto why = refusal(form)) return show_refused(*why);

  // Through the writer queue, as recordings go: one correction or
  // recording at a time. The session has ended before a refused page is read.
  auto corrected = store::correct_match(ctx, *state.pool, id, match_entry(form), token.value());
  if (!corrected) return database_failure(corrected.error(), "Failed to update match: ");
  switch (*corrected) {
    case store::Correction::kDone:
      return with_notice(result_notice(ctx, state, "Saved", id, match_entry(form)));
    case store::Correction::kRepeated:
      return with_notice(repeat_notice());
    case store::Correction::kNoSuchMatch:
      return not_found();
    case store::Correction::kUnknownPlayer:
      // The only outcome that leaves the switch. refusal cannot detect it, since it never sees the
      // player list, so the form is shown again below.
      break;
  }
  return show_refused("Choose every player from the list.");
}

http::Response remove_match(const common::RequestContext& ctx, const AppState& state,
                            std::int64_t id, const FormToken& token) {
  auto removed = store::remove_match(ctx, *state.pool, id, token.value());
  if (!removed) return database_failure(removed.error(), "Failed to remove match: ");
  if (*removed == store::Correction::kNoSuchMatch) return not_found();
  if (*removed == store::Correction::kRepeated) return with_notice(repeat_notice());
  // With the two outcomes above handled, whatever remains is reported as removed, so a new
  // Correction value that means something else needs its own test before this point.
  return with_notice(notice_of("Removed: match #" + std::to_string(id) +
                               "; the later ratings of its players were replayed."));
}

}  // namespace app
