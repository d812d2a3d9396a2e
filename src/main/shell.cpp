#include "main/shell.h"

namespace app {

// Long names wrap wherever they must, on every screen: a cell, card, link
// or grid column may break a word rather than widen the page. Wider
// screens see only the rules before the media query. On a phone the
// navigation is one row that scrolls sideways and keeps Record Match in
// view whatever has the focus (a rule that let go of it on focus moved the
// button away from under a finger between touch and release), and a link
// focused by the keyboard scrolls clear of it; tap targets are at least
// 44 px and text at least 14 px, and a table scrolls inside its own box:
// shown as a block it wraps its rows in an anonymous table, which the empty
// caption stretches to the box's width; a last column of buttons stays in
// view while the other columns scroll. The templates' inline styles are met
// by attribute: grid columns may shrink below their longest word (also
// where each row is a wrapper that only gives screen readers the rows),
// inline blocks stay within their box, and inline 12 px text is raised to
// 14 px. A visually hidden element is there for screen readers only; a
// visually-hidden-focusable one shows once it has the focus.
const std::string_view COMMON_STYLE = R"css(
        body { font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Arial, sans-serif; background: linear-gradient(135deg, #003594 0%, #001a4d 100%); padding: 20px; margin: 0; min-height: 100vh; }
        .container { max-width: 1000px; margin: 0 auto; background: white; padding: 30px; border-radius: 12px; box-shadow: 0 20px 60px rgba(0,0,0,0.3); }
        h1 { color: #003594; text-align: center; }
        h2 { color: #003594; border-bottom: 3px solid #FFB81C; padding-bottom: 10px; }
        a { color: #003594; text-decoration: none; }
        a:hover { text-decoration: underline; color: #FFB81C; }
        .btn { display: inline-block; padding: 10px 20px; background: #003594; color: white !important; text-decoration: none !important; border-radius: 6px; font-weight: bold; border: none; cursor: pointer; transition: background 0.3s; }
        .btn:hover { background: #FFB81C; color: #003594 !important; }
        .btn-success { background: #28a745; }
        .btn-success:hover { background: #218838; }
        .btn-danger { background: #dc3545; }
        .btn-danger:hover { background: #c82333; }
        .btn-sm { padding: 5px 10px; font-size: 12px; }
        .back-link { display: block; text-align: center; margin-top: 20px; }
        .nav { display: flex; justify-content: center; gap: 10px; margin-bottom: 30px; flex-wrap: wrap; }
        table { width: 100%; border-collapse: collapse; margin: 20px 0; }
        th, td { padding: 12px; text-align: left; border-bottom: 1px solid #eee; }
        th { background: #003594; color: white; }
        tr:hover { background: #f9f9f9; }
        .badge { display: inline-block; padding: 3px 8px; border-radius: 12px; font-size: 11px; font-weight: bold; }
        .badge-win { background: #d4edda; color: #155724; }
        .badge-loss { background: #f8d7da; color: #721c24; }
        .stats-grid { display: grid; grid-template-columns: repeat(auto-fit, minmax(150px, 1fr)); gap: 15px; margin: 20px 0; }
        .stat-card { background: #f0f5ff; padding: 20px; border-radius: 8px; text-align: center; }
        .stat-value { font-size: 32px; font-weight: bold; color: #003594; }
        .stat-label { font-size: 14px; color: #666; margin-top: 5px; }
        .achievement { display: inline-flex; align-items: center; gap: 8px; padding: 8px 12px; background: #fff3cd; border-radius: 20px; margin: 4px; font-size: 13px; }
        .achievement.locked { background: #e9ecef; opacity: 0.6; }
        .rating-up { color: #28a745; }
        .rating-down { color: #dc3545; }
        .visually-hidden, .visually-hidden-focusable:not(:focus) { position: absolute !important; width: 1px !important; height: 1px !important; min-width: 0 !important; min-height: 0 !important; padding: 0 !important; margin: -1px !important; overflow: hidden !important; clip: rect(0 0 0 0) !important; clip-path: inset(50%) !important; white-space: nowrap !important; border: 0 !important; }
        td, .stat-card, .achievement, h1, h2, .container a:not(.btn) { overflow-wrap: anywhere; }
        .stats-grid > *, .container [style*="grid-template-columns"] > * { min-width: 0; overflow-wrap: anywhere; }
        @media (max-width: 600px) {
            body { padding: 8px; }
            .container { padding: 16px; overflow-wrap: break-word; }
            .container [style*="grid-template-columns"] > * { min-width: 0; }
            .container [style*="grid-template-columns"] > [role="row"] > * { min-width: 0; }
            .container [style*="inline-block"] { box-sizing: border-box; max-width: 100%; }
            .container [style*="font-size:12px"], .container [style*="font-size: 12px"] { font-size: 14px !important; }
            h1 { font-size: 24px; margin: 8px 0 12px; }
            h2 { font-size: 20px; }
            .btn { box-sizing: border-box; min-width: 44px; min-height: 44px; padding: 12px 16px; line-height: 20px; }
            .btn-sm { padding: 12px; font-size: 14px; }
            .nav { flex-wrap: nowrap; justify-content: flex-start; gap: 6px; overflow-x: auto; margin: 0 -16px 16px; padding: 0 16px 4px; scroll-padding: 0 168px 0 16px; }
            .nav .btn { flex: none; padding: 12px; font-size: 14px; white-space: nowrap; }
            .nav .btn-success { position: sticky; right: 0; box-shadow: 0 0 0 6px white, 16px 0 0 6px white; }
            .back-link { padding: 12px 0; line-height: 20px; }
            .container a:not(.btn):not(.back-link) { display: inline-block; min-width: 44px; padding: 13px 0; margin: -13px 0; }
            button, input, select, textarea { font-size: 16px; }
            select { min-height: 44px; }
            table { display: block; overflow-x: auto; container-type: inline-size; }
            table::after { content: ""; display: table-caption; caption-side: bottom; width: 100cqw; }
            th, td { padding: 12px 8px; }
            th { white-space: nowrap; }
            :where(table:has(td:last-child .btn)) :is(th, td):last-child { position: sticky; right: 0; }
            :where(table:has(td:last-child .btn)) td:last-child { background: white; box-shadow: -6px 0 6px -6px rgba(0,0,0,0.3); }
            td .btn { white-space: nowrap; }
            .badge, .achievement { font-size: 14px; }
        }
)css";

const std::string_view NAV_BAR = R"html(
        <nav aria-label="Main">
        <div class="nav">
            <a href="/" class="btn">🏠 Home</a>
            <a href="/leaderboard" class="btn">📊 Leaderboard</a>
            <a href="/matches" class="btn">📜 History</a>
            <a href="/players" class="btn">👥 Players</a>
            <a href="/balance" class="btn">⚖️ Balance</a>
            <a href="/daily" class="btn">📧 Daily Summary</a>
            <a href="/matches/new" class="btn btn-success">🎾 Record Match</a>
        </div>
        </nav>
)html";

namespace {

const Template kSkeleton(std::string(R"html(<!DOCTYPE html>
<html lang="en">
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <title>{{title}}</title>
    <style>)html") + std::string(COMMON_STYLE) +
                         R"html({{extra_style}}</style>
    <link rel="stylesheet" href="/contrast.css">{{chart_script}}
</head>
<body>
    <main><div class="container"{{container_style}}>{{content}}
    </div></main>{{after_container}}
</body>
</html>
)html");

constexpr std::string_view kRecordLink =
    R"html(<a href="/matches/new" class="btn btn-success">🎾 Record Match</a>)html";

// NAV_BAR with a place for the login control just before "Record Match",
// or at the end of a bar without it.
std::string nav_with_login_slot() {
  std::string nav(NAV_BAR);
  auto at = nav.find(R"(<a href="/matches/new")");
  nav.insert(at == std::string::npos ? nav.rfind("</div>") : at, "{{login}}");
  return nav;
}

const Template& nav_template() {
  static const Template kNav(nav_with_login_slot());
  return kNav;
}

// Logged out, the same bar with "Record Match" as a "Log in to record" that
// leads to the form after the login: made once, not per page.
const Template& logged_out_nav_template() {
  static const Template kNav = [] {
    std::string nav = nav_with_login_slot();
    if (auto at = nav.find(kRecordLink); at != std::string::npos) {
      nav.replace(at, kRecordLink.size(),
                  log_in_to_record_for("/matches/new", "btn btn-success").text);
    }
    return Template(std::move(nav));
  }();
  return kNav;
}

const Template kLogInLink(R"html(<a href="/login?next={{next}}" class="btn">Log in</a>
            )html");
constexpr std::string_view kLogOutForm =
    R"html(<form method="POST" action="/logout" style="margin: 0; display: flex;"><button type="submit" class="btn" style="font-family: inherit; font-size: inherit;">Log out</button></form>
            )html";

const Template kLogInToRecord(
    R"html(<a href="/login?next={{next}}" class="{{classes}}"{{style}}>Log in to record</a>)html");
const Template kStyleAttribute(R"html( style="{{style}}")html");

const Template kContainerStyle(R"html( style="{{style}}")html");
const Template kChartScript(R"html(
    <script src="{{cdn}}/npm/chart.js"></script>)html");

}  // namespace

Html nav_bar(const LoginState& login) {
  switch (login.kind) {
    case LoginState::Kind::kLoggedIn:
      return Html{nav_template().render({{"login", HtmlRef{kLogOutForm}}})};
    case LoginState::Kind::kLoggedOut:
      return Html{logged_out_nav_template().render(
          {{"login", Html{kLogInLink.render({{"next", percent_encode(login.next, "/")}})}}})};
    case LoginState::Kind::kNone:
      break;
  }
  return Html{std::string(NAV_BAR)};
}

bool shows_controls(const LoginState& login) { return login.kind != LoginState::Kind::kLoggedOut; }

Html log_in_to_record_for(std::string_view next, std::string_view classes, std::string_view style) {
  return Html{kLogInToRecord.render(
      {{"next", percent_encode(next, "/")},
       {"classes", classes},
       {"style", Html{style.empty() ? "" : kStyleAttribute.render({{"style", style}})}}})};
}

Html log_in_to_record(const LoginState& login, std::string_view classes, std::string_view style) {
  return log_in_to_record_for(login.next, classes, style);
}

std::string render_page(const Page& page) {
  return kSkeleton.render({
      {"title", page.title},
      {"extra_style", HtmlRef{page.extra_style}},
      {"chart_script",
       Html{page.chart_library_cdn ? kChartScript.render({{"cdn", *page.chart_library_cdn}}) : ""}},
      {"container_style", Html{page.container_style.empty()
                                   ? ""
                                   : kContainerStyle.render({{"style", page.container_style}})}},
      {"content", page.content},
      {"after_container", page.after_container},
  });
}

}  // namespace app
