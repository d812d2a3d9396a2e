/*
 * Carries a notice from the answer of an action to the next page in a cookie, and draws it there.
 * carry_notice writes the notice as lines of text, percent-encoded; carried_notice undoes both
 * steps and refuses what doesn't have that form. show_carried_notice puts the result into a
 * finished page and clears the cookie. The cookie is the only state, so nothing is kept on the
 * server between the two requests.
 */
#include "main/notice.h"

#include "http/decode.h"
#include "main/auth.h"
#include "main/html.h"

namespace app {

namespace {

// Room for the encoded value within a browser's 4,096 bytes per cookie,
// with its name and attributes.
constexpr std::size_t kMaxEncoded = 3600;
// The path must stay the same as in the clearing cookie of show_carried_notice: a browser replaces
// a cookie only when name and path match. A notice that no page shows expires after 300 seconds.
constexpr std::string_view kAttributes = "; Path=/; Max-Age=300; HttpOnly; SameSite=Strict";

// The cookie's text before encoding: "ok" or "failed", the match id or
// nothing, the headline, then one line per detail.
std::string serialise(const Notice& n, std::size_t lines) {
  // The reader finds the fields by position, so a missing id still takes its line: "ok", an empty
  // line, then the headline.
  std::string out = n.failed ? "failed" : "ok";
  out += '\n';
  if (n.match_id) out += std::to_string(*n.match_id);
  out += '\n';
  out += n.headline;
  for (std::size_t i = 0; i < lines; ++i) {
    out += '\n';
    out += n.lines[i];
  }
  // With 5 details and room for 3, the last line reads "… and 2 more".
  if (lines < n.lines.size()) {
    out += "\n… and " + std::to_string(n.lines.size() - lines) + " more";
  }
  return out;
}

// Keeps empty parts, which the empty id line needs: a text with two line breaks gives three parts,
// and an empty text gives one.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto end = text.find('\n', start);
    out.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// The end of the navigation bar's div: every page's bar is one div without
// divs inside.
std::size_t after_nav(std::string_view body) {
  auto nav = body.find(R"(<div class="nav">)");
  if (nav == std::string_view::npos) return std::string_view::npos;
  auto end = body.find("</div>", nav);
  return end == std::string_view::npos ? end : end + 6;
}

const Template kNotice(R"html(
        <div class="notice" role="status" style="background: {{background}}; color: {{color}}; padding: 12px 15px; border-radius: 8px; margin-bottom: 20px; overflow-wrap: anywhere;"><strong>{{headline}}</strong>{{lines}}{{links}}</div>)html");
const Template kLine(R"html(<li>{{line}}</li>)html");
const Template kMatchLinks(R"html(
            <div style="margin-top: 8px; display: flex; gap: 8px; flex-wrap: wrap;"><a href="/matches/{{id}}/edit" class="btn btn-sm">Edit</a><form method="POST" action="/matches/{{id}}/delete" style="display:inline; margin: 0;" onsubmit="return confirm('Delete this match and revert ratings?')"><button type="submit" class="btn btn-danger btn-sm">Undo</button></form></div>)html");

std::string render(const Notice& n) {
  std::string lines;
  if (!n.lines.empty()) {
    lines = "<ul style=\"margin: 8px 0 0 0; padding-left: 20px;\">";
    for (const auto& l : n.lines) kLine.render_to(lines, {{"line", l}});
    lines += "</ul>";
  }
  // The headline is escaped here and each detail by kLine. The list and the links are finished
  // markup by now, so they go in raw; escaping them again would show their tags as text.
  return kNotice.render({
      {"background", Html{n.failed ? "#f8d7da" : "#d4edda"}},
      {"color", Html{n.failed ? "#721c24" : "#155724"}},
      {"headline", n.headline},
      {"lines", Html{lines}},
      {"links", Html{n.match_id ? kMatchLinks.render({{"id", std::to_string(*n.match_id)}}) : ""}},
  });
}

}  // namespace

Notice send_notice(std::int32_t sent, std::size_t total,
                   const std::vector<mail::SendFailure>& failures) {
  auto n = notice_of("Sent to " + std::to_string(sent) + " of " + std::to_string(total) +
                     (total == 1 ? " recipient." : " recipients."));
  // The sign is tested first: cast to an unsigned type, -1 would be a huge number and pass as a
  // full success.
  n.failed = sent < 0 || static_cast<std::size_t>(sent) < total;
  for (const auto& f : failures) {
    n.lines.push_back("Failed to send to " + f.email + ": " + f.reason);
  }
  return n;
}

void carry_notice(http::Response& res, const Notice& notice) {
  std::size_t lines = notice.lines.size();
  std::string value = percent_encode(serialise(notice, lines));
  // Details are dropped from the end, one at a time. The text is encoded anew each round because
  // the line that counts the dropped ones takes room too, and encoding makes up to three bytes of
  // one.
  while (value.size() > kMaxEncoded && lines > 0) {
    --lines;
    value = percent_encode(serialise(notice, lines));
  }
  if (value.size() > kMaxEncoded) return;  // a headline this long is not ours to carry
  res.headers.add("Set-Cookie",
                  std::string(kNoticeCookie) + "=" + value + std::string(kAttributes));
}

std::optional<Notice> carried_notice(const http::Request& req) {
  auto value = cookie_value(req.cookie, kNoticeCookie);
  if (value.empty() || value.size() > kMaxEncoded) return std::nullopt;
  // The form parser does the percent-decoding, with "n" as a made-up field name. percent_encode
  // leaves no bare "&" or "+", so a value written by carry_notice comes back as exactly one field.
  auto params = http::parse_params("n=" + std::string(value));
  if (!params || params->size() != 1) return std::nullopt;
  auto parts = split_lines((*params)[0].value);
  if (parts.size() < 3 || (parts[0] != "ok" && parts[0] != "failed")) return std::nullopt;
  Notice n;
  n.failed = parts[0] == "failed";
  if (!parts[1].empty()) {
    auto id = http::parse_int64(parts[1]);
    // An empty id line means no match, but an id that is not a number voids the whole notice.
    if (!id) return std::nullopt;
    n.match_id = *id;
  }
  n.headline = parts[2];
  n.lines.assign(parts.begin() + 3, parts.end());
  return n;
}

void show_carried_notice(const http::Request& req, http::Response& res) {
  if (req.method != "GET" || res.status != 200 || !res.content_type.starts_with("text/html")) {
    return;
  }
  if (cookie_value(req.cookie, kNoticeCookie).empty()) return;
  // Looked up before the cookie is touched: on a page without the bar the notice is neither shown
  // nor cleared.
  auto at = after_nav(res.body);
  if (at == std::string::npos) return;
  // A cookie that can't be read shows nothing but is still cleared below; otherwise it would keep
  // this browser's requests out of the answer cache until it expired.
  if (auto notice = carried_notice(req)) res.body.insert(at, render(*notice));
  res.headers.add("Set-Cookie",
                  std::string(kNoticeCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
  res.cacheable = false;
}

http::CacheKey unless_notice(http::CacheKey key) {
  return [key = std::move(key)](const http::Request& req) -> std::optional<std::string> {
    // Tests that the cookie is there, not that it can be read, as show_carried_notice changes the
    // answer in both cases.
    if (!cookie_value(req.cookie, kNoticeCookie).empty()) return std::nullopt;
    return key(req);
  };
}

}  // namespace app
