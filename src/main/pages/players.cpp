/*
 * Serves the player list, the add and edit forms with their posts, and the ratings as JSON. Pages
 * are templates filled from a store read; posts write through the store and, on success, redirect
 * with a notice, so reloading the next page does not send the form again. The login state decides
 * whether a page draws its buttons or a log-in prompt in their place. A response built from an
 * incomplete read is still sent, but not marked cacheable.
 */
#include "main/pages/players.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "main/db_answer.h"
#include "main/format.h"
#include "main/notice.h"
#include "main/shell.h"
#include "store/players.h"

namespace app {

namespace {

// Shared by both player forms.
constexpr const char* kFormStyle = R"css(
        label { display: block; margin-bottom: 8px; font-weight: bold; }
        input { width: 100%; padding: 12px; border: 2px solid #ddd; border-radius: 8px; box-sizing: border-box; }
)css";

// The add slot holds either the link to the new-player form or the log-in prompt. The rows slot
// takes finished table rows, so it must be passed as markup and not as plain text.
const Template kListContent(R"html(
        <h1>👥 All Players ({{count}})</h1>{{nav}}
        <div style="text-align: center; margin-bottom: 20px;">
            {{add}}
        </div>
        <table tabindex="0" aria-label="Players">
            <thead>
                <tr><th>Name</th><th>Singles</th><th>Doubles</th></tr>
            </thead>
            <tbody>{{rows}}</tbody>
        </table>)html");

const Template kListRow(
    R"html(<tr><td><a href="/players/{{id}}">{{name}}</a></td><td>{{singles}}</td><td>{{doubles}}</td></tr>)html");

const Template kNewContent(R"html(
        <h1>➕ Add New Player</h1>{{nav}}
        <form method="POST" action="/players/new">
            <div style="margin-bottom: 20px;">
                <label for="name">Player Name *</label>
                <input type="text" name="name" id="name" required maxlength="100" placeholder="Enter player name">
            </div>
            <div style="margin-bottom: 20px;">
                <label for="email">Email (optional)</label>
                <input type="email" name="email" id="email" maxlength="254" placeholder="player@example.com">
            </div>
            {{submit}}
        </form>)html");

// The roster slot comes after the closing form tag because it receives forms of its own, and HTML
// does not allow one form inside another. Each of them posts to its own address, so pressing
// Retire or Delete does not send the name, e-mail or ratings typed above.
const Template kEditContent(R"html(
        <h1>✏️ Edit Player</h1>{{nav}}
        <form method="POST" action="/players/{{id}}/edit">
            <div style="margin-bottom: 20px;">
                <label for="name">Player Name *</label>
                <input type="text" name="name" id="name" required maxlength="100" value="{{name}}">
            </div>
            <div style="margin-bottom: 20px;">
                <label for="email">Email</label>
                <input type="email" name="email" id="email" maxlength="254" value="{{email}}">
            </div>
            <div style="display: grid; grid-template-columns: 1fr 1fr; gap: 20px; margin-bottom: 20px;">
                <div>
                    <label for="singles_rating">Singles Rating</label>
                    <input type="number" name="singles_rating" id="singles_rating" step="0.1" value="{{singles}}">
                </div>
                <div>
                    <label for="doubles_rating">Doubles Rating</label>
                    <input type="number" name="doubles_rating" id="doubles_rating" step="0.1" value="{{doubles}}">
                </div>
            </div>
            {{submit}}
        </form>
        <a href="/players/{{id}}" class="back-link">← Back to Profile</a>{{roster}})html");

constexpr const char* kAddLink =
    R"html(<a href="/players/new" class="btn btn-success">➕ Add New Player</a>)html";
constexpr const char* kCreateButton =
    R"html(<button type="submit" class="btn btn-success" style="width: 100%; padding: 14px;">Create Player</button>)html";
constexpr const char* kSaveButton =
    R"html(<button type="submit" class="btn btn-success" style="width: 100%; padding: 14px;">Save Changes</button>)html";

// A form's button, or "Log in to record" in its place.
Html submit_or_log_in(const LoginState& login, std::string_view button) {
  // Both branches yield Html: the button text is ready markup from the constants above and would
  // show as literal tags if passed as a plain string.
  return shows_controls(login) ? Html{std::string(button)}
                               : log_in_to_record(login, "btn btn-success", kWideLogIn);
}

// Below the edit form: retiring or bringing back, and deleting a player who
// never played (after the browser's confirmation).
const Template kRetireForm(R"html(
        <form method="POST" action="/players/{{id}}/retire" style="margin-top: 30px;">
            <p style="color: #666; margin-bottom: 10px;">A retired player keeps every match and rating but leaves the pickers, the leaderboards and the mailing lists.</p>
            <button type="submit" class="btn" style="width: 100%; padding: 14px;">🏁 Retire Player</button>
        </form>)html");
const Template kBringBackForm(R"html(
        <form method="POST" action="/players/{{id}}/return" style="margin-top: 30px;">
            <p style="color: #666; margin-bottom: 10px;">This player is retired.</p>
            <button type="submit" class="btn btn-success" style="width: 100%; padding: 14px;">↩️ Bring Back Player</button>
        </form>)html");
// Returning the result of confirm matters: false cancels the submit, so choosing Cancel sends
// nothing. A browser with scripts off posts without asking.
const Template kDeleteForm(R"html(
        <form method="POST" action="/players/{{id}}/delete" style="margin-top: 15px;" onsubmit="return confirm('Delete this player? This cannot be undone.')">
            <button type="submit" class="btn btn-danger" style="width: 100%; padding: 14px;">🗑️ Delete Player</button>
        </form>)html");
const Template kRosterError(R"html(
        <div role="alert" style="background: #f8d7da; color: #721c24; padding: 12px 15px; border-radius: 8px; margin: 20px 0 0 0; font-weight: bold;">{{message}}</div>)html");

// The forms send an empty e-mail field when none was typed; store that as no e-mail.
std::optional<std::string> email_or_null(const std::optional<std::string>& email) {
  // Covers both a field that was not sent and one sent empty. Spaces are not trimmed, so a value
  // of one space counts as an e-mail here.
  if (!email || email->empty()) return std::nullopt;
  return email;
}

}  // namespace

http::Response players_list_handler(const common::RequestContext& ctx, const AppState& state,
                                    const LoginState& login) {
  const auto read = store::list_players(ctx, *state.pool);
  const auto& players = read.value;
  std::string rows;
  for (const auto& p : players) {
    // render_to appends to rows, so the table keeps the order in which the store returned the
    // players. With no players the string stays empty and the page shows the header row and a
    // count of 0.
    kListRow.render_to(rows, {
                                 {"id", std::to_string(p.id)},
                                 {"name", p.name},
                                 {"singles", whole(p.singles_rating)},
                                 {"doubles", whole(p.doubles_rating)},
                             });
  }
  auto res = http::html(render_page({
      .title = "All Players - Rallyboard",
      .content = Html{kListContent.render({
          {"count", std::to_string(players.size())},
          {"nav", nav_bar(login)},
          {"add",
           shows_controls(login) ? Html{kAddLink} : log_in_to_record(login, "btn btn-success")},
          {"rows", HtmlRef{rows}},
      })},
  }));
  // An incomplete read may lack players; keeping this response would go on showing the short list
  // after the database has recovered.
  res.cacheable = read.complete();
  return res;
}

// Needs no database read: the page depends on the login state alone, which is why it takes neither
// context nor state.
http::Response new_player_form(const LoginState& login) {
  return http::html(render_page({
      .title = "Add Player - Rallyboard",
      .container_style = "max-width: 500px;",
      .extra_style = kFormStyle,
      .content = Html{kNewContent.render(
          {{"nav", nav_bar(login)}, {"submit", submit_or_log_in(login, kCreateButton)}})},
  }));
}

http::Response create_player(const common::RequestContext& ctx, const AppState& state,
                             const NewPlayer& form) {
  auto inserted = store::add_player(ctx, *state.pool, form.name, email_or_null(form.email));
  // Success goes to the list, not to the new player's profile, and the notice there names who was
  // added.
  if (inserted) {
    auto res = http::see_other("/players");
    carry_notice(res, notice_of("Added: " + form.name));
    return res;
  }
  // The last text is for a name that is already taken, so the user reads \"Player 'Ann' already
  // exists\" in place of the general message behind the \"Database error: \" prefix.
  return database_failure(inserted.error(),
                          "Database error: ", "Player '" + form.name + "' already exists");
}

http::Response edit_player_form(const common::RequestContext& ctx, const AppState& state,
                                std::int64_t id, const LoginState& login) {
  // The plain edit page is the refusal page with an empty refusal, so both share one rendering and
  // cannot drift apart.
  return edit_player_page(ctx, state, id, login, {});
}

http::Response edit_player_page(const common::RequestContext& ctx, const AppState& state,
                                std::int64_t id, const LoginState& login,
                                std::string_view refusal) {
  // The read has three outcomes, checked in this order: the database failed, the read worked but
  // found no player with this id (404), or there is a player to show. Dereferencing the value
  // before the second check would be undefined for an unknown id.
  auto read = store::player_for_editing(ctx, *state.pool, id);
  if (!read) return database_failure(read.error());
  if (!read->value) return http::text(404, "Player not found");
  const auto& p = read->value->player;
  const auto& standing = read->value->standing;
  const auto sid = std::to_string(p.id);
  std::string roster;
  // The pieces are appended in the order they appear below the edit form: the refusal first, then
  // retire or bring back, then delete. The refusal does not depend on the login state.
  if (!refusal.empty()) kRosterError.render_to(roster, {{"message", refusal}});
  // Logged out, the form's "Log in to record" stands for these too.
  if (shows_controls(login)) {
    (standing.retired ? kBringBackForm : kRetireForm).render_to(roster, {{"id", sid}});
    // Deleting is offered only while the player has no matches; from the first match on, retiring
    // is what remains. A retired player without matches gets both Bring Back and Delete.
    if (standing.matches == 0) kDeleteForm.render_to(roster, {{"id", sid}});
  }
  auto title = "Edit " + p.name + " - Rallyboard";
  auto res = http::html(render_page({
      .title = title,
      .container_style = "max-width: 500px;",
      .extra_style = kFormStyle,
      .content = Html{kEditContent.render({
          {"nav", nav_bar(login)},
          {"submit", submit_or_log_in(login, kSaveButton)},
          {"id", std::to_string(p.id)},
          {"name", p.name},
          {"email", p.email.value_or("")},
          {"singles", one_decimal(p.singles_rating)},
          {"doubles", one_decimal(p.doubles_rating)},
          {"roster", Html{std::move(roster)}},
      })},
  }));
  // The page also shows the retirement state and depends on the match count, so a partial read
  // must not be kept for later requests.
  res.cacheable = read->complete();
  return res;
}

http::Response update_player(const common::RequestContext& ctx, const AppState& state,
                             std::int64_t id, const EditPlayer& form) {
  // All four fields are passed on each save, not just the changed ones. An e-mail field that was
  // cleared arrives as an empty string and is handed over as no e-mail.
  auto updated = store::update_player(ctx, *state.pool, id,
                                      {.name = form.name,
                                       .email = email_or_null(form.email),
                                       .singles_rating = form.singles_rating,
                                       .doubles_rating = form.doubles_rating});
  // Unlike create_player, this passes no separate text for a name that is already taken.
  if (!updated) return database_failure(updated.error(), "Database error: ");
  // Also when no player has this id: the update then changed nothing.
  auto res = http::see_other("/players/" + std::to_string(id));
  carry_notice(res, notice_of("Saved: " + form.name));
  return res;
}

http::Response api_players_handler(const common::RequestContext& ctx, const AppState& state) {
  const auto read = store::player_ratings(ctx, *state.pool);
  // Starting from an explicit array makes an empty player list come out as [] and not as null.
  // ordered_json keeps the keys in the order written here, so the output does not get sorted by
  // key.
  auto body = nlohmann::ordered_json::array();
  for (const auto& p : read.value) {
    // Each inner pair starts with a string, which is why nlohmann reads the outer braces as an
    // object and not as an array of arrays. The ratings go out unrounded, unlike on the list page.
    body.push_back({
        {"id", p.id},
        {"name", p.name},
        {"singles_rating", p.singles_rating},
        {"doubles_rating", p.doubles_rating},
    });
  }
  // Names written by other programs may hold bytes that are not UTF-8:
  // they become U+FFFD rather than an exception that fails the whole list.
  auto res =
      http::json(body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  res.cacheable = read.complete();
  return res;
}

}  // namespace app
