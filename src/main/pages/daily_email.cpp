/*
 * Turns a day's report into one HTML e-mail and sends it to the day's recipients, or refuses the
 * whole batch when the mail lane is busy. Each chart becomes an image address that carries its
 * full description, since mail readers generally run no scripts. Both handlers take the same path:
 * work out the date, read the recipients, answer 400 if there are none, print a summary line and
 * redirect to /daily with a notice. They differ in the middle, where one renders and mails and the
 * other marks the recipients as failed. Reading and rendering are finished before the first
 * message is sent.
 */
#include "main/pages/daily_email.h"

#include <fmt/format.h>

#include <cstdio>
#include <optional>

#include "main/db_answer.h"
#include "main/format.h"
#include "main/html.h"
#include "main/notice.h"
#include "main/pages/daily.h"
#include "main/pages/daily_view.h"
#include "main/pages/places.h"
#include "main/pages/refused_batch.h"

namespace app {

namespace {

// The styles sit on the elements themselves because many mail readers drop style sheets. The
// headings are fixed, so a day without journey rows leaves an empty box under ELO Journey.
const Template kDocument(R"html(<!DOCTYPE html>
<html>
<head><meta charset="UTF-8"></head>
<body style="font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Arial, sans-serif; background: #f5f5f5; padding: 20px;">
<div style="max-width: 600px; margin: 0 auto; background: white; padding: 30px; border-radius: 12px; border-top: 4px solid #FFB81C;">
<h1 style="color: #003594; text-align: center;">🏓 Pickleball Daily Summary</h1>
<p style="text-align: center; color: #666;">{{date}}</p>
<h2 style="color: #003594; border-bottom: 2px solid #FFB81C; padding-bottom: 10px;">🎾 Match Results</h2>
<table style="width: 100%; border-collapse: collapse;">
<tr style="background: #003594; color: white;"><th style="padding: 8px; text-align: left;">Time</th><th style="padding: 8px; text-align: left;">Type</th><th style="padding: 8px; text-align: left;">Result</th><th style="padding: 8px; text-align: left;">Score</th></tr>
{{match_rows}}
</table>
<h2 style="color: #003594; border-bottom: 2px solid #FFB81C; padding-bottom: 10px; margin-top: 30px;">📈 ELO Journey</h2>
<div style="text-align:center;">{{charts}}</div>
<h2 style="color: #003594; border-bottom: 2px solid #FFB81C; padding-bottom: 10px; margin-top: 30px;">📈 Today's Performance</h2>
<table style="width: 100%; border-collapse: collapse;">
<tr style="background: #003594; color: white;"><th style="padding: 8px; text-align: left;">Player</th><th style="padding: 8px; text-align: center;">Singles Δ</th><th style="padding: 8px; text-align: center;">Doubles Δ</th><th style="padding: 8px; text-align: center;">Total</th></tr>
{{performance_rows}}
</table>
<h2 style="color: #003594; border-bottom: 2px solid #FFB81C; padding-bottom: 10px; margin-top: 30px;">📊 Leaderboard</h2>
<div style="display: flex; gap: 20px;">
<div style="flex: 1;"><h3 style="color: #003594; font-size: 14px;">Singles</h3><table style="width: 100%;">{{top_singles}}</table></div>
<div style="flex: 1;"><h3 style="color: #003594; font-size: 14px;">Doubles</h3><table style="width: 100%;">{{top_doubles}}</table></div>
</div>
<h2 style="color: #003594; border-bottom: 2px solid #FFB81C; padding-bottom: 10px; margin-top: 30px;">🤝 Partner Synergy</h2>
<p style="color: #666; font-size: 12px; margin-bottom: 10px;">Win rate when partnered together (all-time doubles)</p>
{{synergy}}
<p style="text-align: center; margin-top: 30px; color: #666; font-size: 12px;">Rallyboard Tracker · Hail to Brexley! 🐆</p>
</div>
</body>
</html>
)html");

// The winners come first, and so does their score. If team 2 beat team 1 with a stored score of 9
// to 11, the row reads team 2 def. team 1 and 11-9.
const Template kMatchRow(
    "<tr><td>{{time}}</td><td><strong>{{type}}</strong></td><td>{{winners}} def. {{losers}}</td>"
    "<td>{{winning}}-{{losing}}</td></tr>");
// `src` is passed as a plain value, so the `&` between the address's parameters is escaped for the
// attribute and the mail reader turns it back.
const Template kSinglesImage(
    "<img src=\"{{src}}\" alt=\"Singles Rating Chart\" "
    "style=\"width:100%;max-width:500px;margin-bottom:15px;\">");
const Template kDoublesImage(
    "<img src=\"{{src}}\" alt=\"Doubles Rating Chart\" style=\"width:100%;max-width:500px;\">");

// Builds a square table with a heading row and a heading column: 3 names give 4 rows of 4 cells,
// the top left one blank. Without names a single row with that blank cell is left.
std::string synergy_table(const Synergy& synergy) {
  const auto n = synergy.names.size();
  std::vector<std::string> words;
  // Escaped here because the words are appended to the string directly, without a template to do
  // it. Each is used twice, as a column and as a row heading. Players who share a first word get
  // the same heading.
  for (const auto& name : synergy.names) words.push_back(escape_html(first_word(name)));
  std::string out =
      "<table style='width:100%;border-collapse:collapse;font-size:12px;'><tr><td></td>";
  // A guess at 90 bytes a cell, to save reallocations: 10 players reserve 9000 bytes beyond the
  // opening. The string still grows if the cells are longer.
  out.reserve(out.size() + n * n * 90);
  for (const auto& word : words) {
    out += "<td style='text-align:center;padding:5px;font-weight:bold;'>";
    out += word;
    out += "</td>";
  }
  out += "</tr>";
  for (std::size_t row = 0; row < n; ++row) {
    out += "<tr><td style='font-weight:bold;padding:5px;'>";
    out += words[row];
    out += "</td>";
    for (std::size_t col = 0; col < n; ++col) {
      // The diagonal is settled first, so no rate is asked for a player paired with himself. The
      // next test is for the presence of a rate, not its size: a pair that has lost every match
      // has a rate of 0 and still gets a coloured cell, while a pair without a rate gets the dash.
      if (row == col) {
        out += "<td style='background:#333;'></td>";
      } else if (auto rate = synergy.rate(row, col)) {
        append_synergy_cell(out, *rate, SynergyCell::kTable);
      } else {
        out += "<td style='background:#eee;text-align:center;padding:8px;'>—</td>";
      }
    }
    out += "</tr>";
  }
  out += "</table>";
  return out;
}

// Flushed at once, because output to a pipe or a file is buffered and the line could otherwise
// appear much later.
void print_summary_line(const std::string& date, std::int32_t sent, std::size_t total) {
  std::printf("📧 Sent daily summary (%s) to %d/%zu players\n", date.c_str(), sent, total);
  std::fflush(stdout);
}

}  // namespace

// Guards the characters that would break the `c` parameter: `&` would end it, `#` would start a
// fragment, `%` an escape, and `+` may be read as a space. `A & B` becomes `A%20%26%20B`. Encode a
// text once only, since a second pass turns `%20` into `%2520`.
std::string encode_chart_description(std::string_view description) {
  std::string out;
  out.reserve(description.size() * 2);
  for (char ch : description) {
    // Where char is signed, the bytes of a UTF-8 letter are negative and would pass the test for
    // being below 0x20; as unsigned they are 0x80 or more and stay as they are.
    auto c = static_cast<unsigned char>(ch);
    if (c == ' ' || c == '"' || c == '#' || c == '%' || c == '&' || c == '+' || c < 0x20 ||
        c == 0x7F) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += ch;
    }
  }
  return out;
}

// Builds the chart description as JSON text first and encodes it last. The empty result for no
// rows tells render_daily_email to leave the image out.
std::string build_email_chart(const std::vector<store::JourneyRow>& rows,
                              const std::array<std::string_view, 5>& palette,
                              std::string_view title, std::string_view service) {
  if (rows.empty()) return "";
  const auto journey = journey_from(rows);
  std::string datasets;
  for (std::size_t i = 0; i < journey.players.size(); ++i) {
    const auto& name = journey.players[i];
    const auto values = chart_values(journey, name, whole);
    // Doubled braces print as one in a format string. Each dataset ends in a comma, and the last
    // comma is stripped after the loop because JSON allows none before the closing bracket. The
    // colours repeat after five: the sixth player has index 5, and 5 % 5 gives the first colour
    // again.
    datasets += fmt::format(
        R"({{"label":"{}","data":[{}],"borderColor":"{}","fill":false,"tension":0.3}},)",
        json_text(first_word(name)), values, palette[i % palette.size()]);
  }
  while (!datasets.empty() && datasets.back() == ',') datasets.pop_back();
  const auto description = fmt::format(
      R"({{"type":"line","data":{{"labels":[{}],"datasets":[{}]}},"options":{{"plugins":{{"title":{{"display":true,"text":"{}"}},"legend":{{"position":"bottom"}}}},"scales":{{"y":{{"title":{{"display":true,"text":"Rating"}}}}}}}}}})",
      chart_labels(journey), datasets, json_text(title));
  // Only the description is encoded; the `&` signs written here must stay bare to separate the
  // parameters. The slash before `chart` is added here, so `service` comes without one.
  return fmt::format("{}/chart?c={}&w=500&h=250&bkg=white", service,
                     encode_chart_description(description));
}

std::string render_daily_email(const std::string& date, const store::DailyReport& report,
                               std::string_view service) {
  std::string match_rows;
  for (const auto& e : day_match_entries(report.matches, report.seats)) {
    // Any winner value other than 1 is taken as team 2. This one flag picks names and scores
    // alike, which keeps each score with its team.
    bool first_won = e.winner == 1;
    kMatchRow.render_to(match_rows, {{"time", e.time},
                                     {"type", e.type},
                                     {"winners", first_won ? e.team1 : e.team2},
                                     {"losers", first_won ? e.team2 : e.team1},
                                     {"winning", std::to_string(first_won ? e.score1 : e.score2)},
                                     {"losing", std::to_string(first_won ? e.score2 : e.score1)}});
  }
  std::string charts;
  auto singles =
      build_email_chart(report.singles_journey, kEmailPalette, "Singles Rating", service);
  auto doubles =
      build_email_chart(report.doubles_journey, kEmailPalette, "Doubles Rating", service);
  if (!singles.empty()) kSinglesImage.render_to(charts, {{"src", singles}});
  if (!doubles.empty()) kDoublesImage.render_to(charts, {{"src", doubles}});

  return kDocument.render({
      {"date", date},
      {"match_rows", Html{match_rows}},
      {"charts", Html{charts}},
      {"performance_rows", Html{performance_rows(report.performance)}},
      {"top_singles", Html{place_lines(report.top_singles, kEmailPlaceRow)}},
      {"top_doubles", Html{place_lines(report.top_doubles, kEmailPlaceRow)}},
      {"synergy", Html{synergy_table(synergy_from(report.synergy))}},
  });
}

// The checks run in a fixed order: a failed read, then no recipients (400), then a missing mailer
// (500). A day with nobody to mail is therefore answered with 400 even where mail isn't
// configured.
http::Response send_daily_summary(const common::RequestContext& ctx, const AppState& state,
                                  const DailyQuery& query) {
  const auto date = report_date(query);
  // Read through one lease, which is back before the first message goes out.
  auto mailing = store::read_daily_mailing(ctx, *state.pool, date);
  if (!mailing) return database_failure(mailing.error());
  if (mailing->recipients.empty()) return http::text(400, "No recipients with email addresses");
  // Moves the recipients out of `mailing`, which must not be asked for them again; its `report` is
  // a separate member and is still whole for the rendering below.
  const auto recipients = mail::recipients_of(std::move(mailing->recipients));
  const auto html = render_daily_email(date, mailing->report, state.settings->chart_image_service);

  if (!state.mailer) return http::text(500, "Mail sending is not configured");
  std::vector<mail::SendFailure> failures;
  // An error here means the batch as a whole failed and is answered with 500. Messages that failed
  // singly are collected in `failures`, and the request still ends in the redirect, with the
  // notice telling how many went out.
  auto sent = state.mailer->send_summary_mail(recipients, "🏓 Pickleball Daily Summary - " + date,
                                              html, state.stopping, &failures);
  if (!sent) return http::text(500, sent.error());
  print_summary_line(date, *sent, recipients.size());
  // A 303 makes the browser fetch /daily with GET, so reloading the page that follows doesn't send
  // the mails again.
  auto res = http::see_other("/daily");
  carry_notice(res, send_notice(*sent, recipients.size(), failures));
  return res;
}

http::Response send_daily_summary_when_busy(const common::RequestContext& ctx,
                                            const AppState& state, const DailyQuery& query) {
  const auto date = report_date(query);
  // Reads only the recipients, not the report, since nothing is rendered.
  auto rows = store::read_day_recipients(ctx, *state.pool, date);
  if (!rows) return database_failure(rows.error());
  if (rows->empty()) return http::text(400, "No recipients with email addresses");
  // Goes through the same conversion as the real send, so the total printed and shown is counted
  // in the same way.
  const auto recipients = mail::recipients_of(std::move(*rows));
  auto failures = refuse_batch(recipients, kMailLaneBusy);
  print_summary_line(date, 0, recipients.size());
  auto res = http::see_other("/daily");
  carry_notice(res, send_notice(0, recipients.size(), failures));
  return res;
}

}  // namespace app
