/*
 * Takes a CSV of players or matches through a two-step import. The upload is parsed and tried as a
 * dry run, and if it would change something it is put in the UploadStore and the page offers a
 * form holding its token. Confirming takes the upload back out by that token and runs the same
 * import for real. Both steps share run_import, so they read the file the same way, and both show
 * their result through report_html. Pages leave through page(), which sets the status and forbids
 * storing them.
 */
#include "main/pages/import.h"

#include <fmt/format.h>

#include "http/multipart.h"
#include "main/csv_import.h"
#include "main/db_answer.h"

namespace app {

namespace {

constexpr const char* kStyle = R"css(
        .import-form label { display: block; margin-bottom: 8px; font-weight: bold; }
        .import-form fieldset { border: none; padding: 0; margin: 0 0 20px 0; }
        .import-form .choice { font-weight: normal; display: inline-block; margin-right: 20px; }
        .import-error { background: #f8d7da; color: #721c24; padding: 12px; border-radius: 8px; margin-bottom: 20px; }
        .import-outcome { background: #d4edda; color: #155724; padding: 12px; border-radius: 8px; margin-bottom: 20px; }
        .import-report h2 { margin-top: 24px; }
)css";

// The names file, kind and create_players are the ones import_upload looks for among the parts. An
// unticked checkbox sends no part at all, which leaves the option at its default.
const Template kForm(R"html(
        <h1>📥 Import</h1>{{nav}}{{error}}
        <p>Upload a CSV file (UTF-8, a header row, at most 8 MiB). Players: <code>name</code>, <code>email</code>, <code>singles_start</code>, <code>doubles_start</code>. Matches: <code>time</code> (UTC unless it names an offset), <code>type</code>, <code>team1_player1</code>, <code>team1_player2</code>, <code>team2_player1</code>, <code>team2_player2</code>, <code>team1_score</code>, <code>team2_score</code>. The files of the <a href="/export" style="text-decoration: underline;">export</a> can be imported as they are. Nothing is changed until you confirm.</p>
        <form class="import-form" method="POST" action="/import" enctype="multipart/form-data">
            <fieldset>
                <legend><strong>What the file holds</strong></legend>
                <label class="choice"><input type="radio" name="kind" value="players" checked> Players</label>
                <label class="choice"><input type="radio" name="kind" value="matches"> Matches</label>
            </fieldset>
            <div style="margin-bottom: 20px;">
                <label for="file">CSV file</label>
                <input type="file" id="file" name="file" accept=".csv,text/csv" required>
            </div>
            <div style="margin-bottom: 20px;">
                <label class="choice"><input type="checkbox" name="create_players" value="1"> Create players that are not stored yet (matches)</label>
            </div>
            <button type="submit" class="btn btn-success">Check the file</button>
        </form>)html");

// Serves both steps: after the dry run confirm holds the form or, with nothing to import, is
// empty; after the real import it is empty.
const Template kReport(R"html(
        <h1>📥 Import</h1>{{nav}}{{outcome}}
        <div class="import-report">{{report}}
        </div>{{confirm}}
        <p><a href="/import">Import another file</a></p>)html");

// Sends the token instead of the file. The field names token and skip_refused have to match
// ConfirmImport::fields().
const Template kConfirm(R"html(
        <form method="POST" action="/import/confirm">
            <input type="hidden" name="token" value="{{token}}">{{skip}}
            <button type="submit" class="btn btn-success">{{button}}</button>
        </form>)html");

const Template kError(R"html(
        <p class="import-error" role="alert">{{message}}</p>)html");
const Template kOutcome(R"html(
        <p class="import-outcome" role="status">{{message}}</p>)html");

// One decimal place, so 1512.34 is shown as "1512.3".
std::string rating(double r) { return fmt::format("{:.1f}", r); }

// Builds its HTML by hand rather than through a Template, so each name and reason has to pass
// through escape_html here; numbers go in as they are.
std::string report_html(const store::ImportReport& report, bool matches) {
  std::string out;
  // Appends to out by reference. Headings appear even with a count of 0, so the reader sees that
  // nothing was refused, while the lists and tables below are left out when empty.
  auto h2 = [&](std::string_view title, std::size_t n) {
    out += fmt::format("\n            <h2>{} ({})</h2>", escape_html(title), n);
  };
  h2("Players to be created", report.created_players.size());
  if (!report.created_players.empty()) {
    out += "\n            <ul class=\"created-players\">";
    for (const auto& name : report.created_players) out += "<li>" + escape_html(name) + "</li>";
    out += "</ul>";
  }
  // The kind of file decides the middle section: matches report additions and duplicates as bare
  // counts, players list the stored ones with their line numbers.
  if (matches) {
    h2("Matches to be added", report.matches_added);
    h2("Duplicates of stored matches, skipped", report.duplicates.size());
  } else {
    h2("Players already stored, left as they are", report.existing.size());
    if (!report.existing.empty()) {
      out += "\n            <ul>";
      for (const auto& [line, name] : report.existing) {
        out += fmt::format("<li>line {}: {}</li>", line, escape_html(name));
      }
      out += "</ul>";
    }
  }
  h2("Refused lines", report.refused.size());
  if (!report.refused.empty()) {
    out +=
        "\n            <table class=\"refused-lines\"><thead><tr><th scope=\"col\">Line</th>"
        "<th scope=\"col\">Reason</th></tr></thead><tbody>";
    for (const auto& r : report.refused) {
      out += fmt::format("<tr><td>{}</td><td>{}</td></tr>", r.line, escape_html(r.reason));
    }
    out += "</tbody></table>";
  }
  h2("Effect on ratings", report.effects.size());
  if (!report.effects.empty()) {
    out +=
        "\n            <table class=\"rating-effects\"><thead><tr><th scope=\"col\">Player</th>"
        "<th scope=\"col\">Singles</th><th scope=\"col\">Doubles</th></tr></thead><tbody>";
    // One row per affected player, with ratings before and after in both formats, such as "1500.0
    // → 1512.3".
    for (const auto& e : report.effects) {
      out +=
          fmt::format("<tr><td>{}{}</td><td>{} → {}</td><td>{} → {}</td></tr>", escape_html(e.name),
                      e.created ? " (new)" : "", rating(e.singles_before), rating(e.singles_after),
                      rating(e.doubles_before), rating(e.doubles_after));
    }
    out += "</tbody></table>";
  }
  return out;
}

http::Response page(int status, std::string content, const LoginState& login) {
  (void)login;
  auto res = http::html(render_page({
      .title = "Import - Rallyboard",
      .container_style = "max-width: 800px;",
      .extra_style = kStyle,
      .content = Html{std::move(content)},
  }));
  res.status = status;
  res.cacheable = false;
  // Tells browsers and proxies not to store the page either: it may show names from the upload and
  // a token that is good for one import.
  res.headers.add("Cache-Control", "no-store");
  return res;
}

// Used for the first visit and for failures alike; an empty error leaves the message box out, and
// the status comes from the caller.
http::Response form_page(int status, std::string_view error, const LoginState& login) {
  return page(
      status,
      kForm.render({{"nav", nav_bar(login)},
                    {"error", Html{error.empty() ? "" : kError.render({{"message", error}})}}}),
      login);
}

// The file read and applied (or, in a dry run, tried and rolled back).
common::Expected<store::ImportReport, std::string> run_import(const common::RequestContext& ctx,
                                                              const AppState& state,
                                                              const PendingImport& upload,
                                                              const store::ImportOptions& options) {
  // Opens the kept file anew for each run, since the dry run and the confirmed import both have to
  // read it from its beginning.
  auto in = upload.file->open("rb");
  if (!in) return common::Unexpected{std::string("The uploaded file cannot be read.")};
  // Starts out as an error only because the type needs some value; each branch below either
  // assigns it or returns.
  db::Result<store::ImportReport> report = common::Unexpected{db::Error{}};
  if (upload.matches) {
    auto file = read_matches(in.get());
    // Two kinds of trouble are kept apart: unreadable rejects the file as a whole, while refused
    // lines travel on with the good rows so that the store can report them.
    if (file.unreadable)
      return common::Unexpected{"Nothing can be imported: " + *file.unreadable + "."};
    report = store::import_matches(ctx, *state.pool, std::move(file.rows), std::move(file.refused),
                                   options);
  } else {
    auto file = read_players(in.get());
    if (file.unreadable)
      return common::Unexpected{"Nothing can be imported: " + *file.unreadable + "."};
    report = store::import_players(ctx, *state.pool, file.rows, std::move(file.refused), options);
  }
  // Database errors become plain text here, so callers handle one kind of failure and show it
  // above the form.
  if (!report) return common::Unexpected{"Database error: " + report.error().message};
  return std::move(*report);
}

}  // namespace

http::Response import_form(const LoginState& login) { return form_page(200, "", login); }

http::Response import_upload(const common::RequestContext& ctx, const AppState& state,
                             UploadStore& uploads, const http::Request& req,
                             const LoginState& login) {
  // The checks go from cheap to costly: a body file, readable parts, a file that is not empty,
  // then the dry run. Each failure returns the form with its reason.
  if (!req.body_file) return form_page(400, "Choose a CSV file to upload.", login);
  auto parts = http::read_multipart(*req.body_file, req.content_type);
  if (!parts) return form_page(400, "The upload could not be read: " + parts.error() + ".", login);
  PendingImport upload;
  // Parts may come in any order, and unknown names are passed over. If a name is repeated the last
  // part wins, and a kind other than "matches" means players.
  for (auto& part : *parts) {
    if (part.name == "file" && part.is_file) upload.file = std::move(part.file);
    if (part.name == "kind") upload.matches = part.value == "matches";
    if (part.name == "create_players") upload.create_players = !part.value.empty();
  }
  // A form sent without choosing a file still carries an empty file part, so the size has to be
  // checked as well.
  if (!upload.file || upload.file->size() == 0) {
    return form_page(400, "Choose a CSV file to upload.", login);
  }
  // Refused lines are skipped in the dry run, so the report can show what the remaining lines
  // would do.
  store::ImportOptions options{
      .dry_run = true, .create_players = upload.create_players, .skip_refused = true};
  auto report = run_import(ctx, state, upload, options);
  if (!report) return form_page(422, report.error(), login);
  std::string outcome, confirm;
  // Created players count for both kinds of file, added matches for match files. A file of nothing
  // but duplicates therefore gets a report without a confirm button and is not put in the store.
  bool anything = !report->created_players.empty() || report->matches_added > 0;
  if (!anything) {
    outcome = kOutcome.render(
        {{"message", "Nothing to import: everything in the file is stored already or refused."}});
  } else {
    // Passed without a move, because upload.matches is still needed for the report below.
    auto token = uploads.put(upload, AuthClock::now());
    if (!token) return form_page(500, "The upload could not be kept.", login);
    // Decides three things that must agree: the wording, the button's label and the hidden
    // skip_refused field, without which the confirmed import would not leave lines out.
    bool refused = !report->refused.empty();
    outcome = kOutcome.render(
        {{"message", refused
                         ? "Dry run: some lines are refused. Nothing is changed until you confirm; "
                           "then the other lines are imported and the refused ones left out."
                         : "Dry run: this is what the import will do. Nothing is changed until you "
                           "confirm."}});
    confirm = kConfirm.render(
        {{"token", *token},
         {"skip",
          Html{refused ? "\n            <input type=\"hidden\" name=\"skip_refused\" value=\"1\">"
                       : ""}},
         {"button", refused ? "Import, leaving out the refused lines" : "Confirm import"}});
  }
  return page(200,
              kReport.render({{"nav", nav_bar(login)},
                              {"outcome", Html{outcome}},
                              {"report", Html{report_html(*report, upload.matches)}},
                              {"confirm", Html{confirm}}}),
              login);
}

http::Response import_confirm(const common::RequestContext& ctx, const AppState& state,
                              UploadStore& uploads, const ConfirmImport& form,
                              const LoginState& login) {
  // Taking the upload out, rather than looking it up, makes a token good for one import: pressing
  // the button twice gives 410 the second time.
  auto upload = uploads.take(form.token, AuthClock::now());
  if (!upload) {
    return form_page(410,
                     "That upload is no longer kept (they are kept for 30 minutes, and "
                     "each is imported once): upload the file again.",
                     login);
  }
  // The presence of skip_refused counts, not its value. The file is read and checked again against
  // the data as it is now, so a line accepted in the dry run may be refused here; without the
  // field nothing is applied and the answer is 422.
  store::ImportOptions options{.dry_run = false,
                               .create_players = upload->create_players,
                               .skip_refused = form.skip_refused.has_value()};
  auto report = run_import(ctx, state, *upload, options);
  // The same failures gave 422 on upload; here the file had already passed a dry run, so they
  // count as the server's.
  if (!report) return form_page(500, report.error(), login);
  std::string message =
      report->applied
          ? (upload->matches ? fmt::format("Imported {} matches and created {} players.",
                                           report->matches_added, report->created_players.size())
                             : fmt::format("Imported {} players.", report->created_players.size()))
          : "Nothing was imported: the file has refused lines.";
  return page(report->applied ? 200 : 422,
              kReport.render({{"nav", nav_bar(login)},
                              {"outcome", Html{kOutcome.render({{"message", message}})}},
                              {"report", Html{report_html(*report, upload->matches)}},
                              {"confirm", Html{""}}}),
              login);
}

}  // namespace app
