/*
 * Checks how text becomes markup: escaping for HTML and for JSON inside a script, filling {{name}}
 * templates, and the page frame with its navigation bar. The tests call these functions directly
 * with small inputs and compare the text they return, so no database or router is involved. The
 * rule running through them is that plain strings are escaped while values wrapped in app::Html go
 * in unchanged.
 */
#include "main/html.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "main/shell.h"
#include "support/markup.h"

namespace {

using testing_support::has;

// The & of an entity just written must not be escaped again: < gives &lt; and not &amp;lt;.
// Letters and emoji outside ASCII pass through unchanged.
TEST(EscapeHtml, EscapesTheFiveCharacters) {
  EXPECT_EQ(app::escape_html(R"(<b>"Tom" & 'Jerry'</b>)"),
            "&lt;b&gt;&quot;Tom&quot; &amp; &#39;Jerry&#39;&lt;/b&gt;");
  EXPECT_EQ(app::escape_html("Zoë 🏓"), "Zoë 🏓");
}

TEST(JsonForScript, CannotCloseTheScript) {
  EXPECT_EQ(app::json_for_script(R"(["</script><b>"])"), R"(["\u003c/script>\u003cb>"])");
}

// Escaping also covers quotes, so a value can stand inside an attribute: a"b becomes a&quot;b.
// Single braces, as in CSS, are ordinary text.
TEST(Template, EscapesTextAndPlacesHtmlAsIs) {
  app::Template t("<p class=\"{{cls}}\">{{name}}</p>{{extra}} { css: braces }");
  EXPECT_EQ(t.render({{"cls", "a\"b"}, {"name", "<Ann>"}, {"extra", app::Html{"<i>x</i>"}}}),
            "<p class=\"a&quot;b\">&lt;Ann&gt;</p><i>x</i> { css: braces }");
}

// Values and placeholders must match exactly: b without a value throws, and so does c without a
// placeholder. An unclosed {{ already throws in the constructor, before any render.
TEST(Template, AMissingOrUnknownValueFailsLoudly) {
  app::Template t("{{a}} and {{b}}");
  EXPECT_THROW(t.render({{"a", "1"}}), std::logic_error);
  EXPECT_THROW(t.render({{"a", "1"}, {"b", "2"}, {"c", "3"}}), std::logic_error);
  EXPECT_THROW(app::Template("{{open"), std::logic_error);
}

TEST(Shell, PageSkeleton) {
  auto page = app::render_page({.title = "Edit <Ann> - Rallyboard",
                                .container_style = "max-width: 500px;",
                                .extra_style = ".x { color: red; }",
                                .content = app::Html{"<h1>Hi</h1>"}});
  // Searching backwards from position 0 can match only at the very start, so this checks that
  // nothing precedes the doctype.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"en\">", 0), 0u);
  EXPECT_TRUE(has(page, "<title>Edit &lt;Ann&gt; - Rallyboard</title>"));
  // The page's own rules follow the shared ones, so that they win where both
  // set a property.
  EXPECT_TRUE(has(page, "<style>" + std::string(app::COMMON_STYLE) + ".x { color: red; }</style>"));
  // The container is the page's main landmark, wrapped so that nothing moves.
  EXPECT_TRUE(
      has(page,
          "<main><div class=\"container\" style=\"max-width: 500px;\"><h1>Hi</h1> </div></main>"));
  EXPECT_FALSE(has(page, "chart.js"));

  // The chart script appears only when a CDN is given. With no container_style the container has
  // no style attribute at all.
  auto chart = app::render_page({.title = "t", .chart_library_cdn = "https://cdn.jsdelivr.net"});
  EXPECT_TRUE(has(chart, "<script src=\"https://cdn.jsdelivr.net/npm/chart.js\"></script>"));
  EXPECT_TRUE(has(chart, "<div class=\"container\">"));
}

TEST(Shell, NavBarHasTheSevenLinksInOrder) {
  const std::string nav(app::NAV_BAR);
  const char* links[] = {
      R"(<a href="/" class="btn">🏠 Home</a>)",
      R"(<a href="/leaderboard" class="btn">📊 Leaderboard</a>)",
      R"(<a href="/matches" class="btn">📜 History</a>)",
      R"(<a href="/players" class="btn">👥 Players</a>)",
      "<a href=\"/balance\" class=\"btn\">\u2696\uFE0F Balance</a>",
      R"(<a href="/daily" class="btn">📧 Daily Summary</a>)",
      R"(<a href="/matches/new" class="btn btn-success">🎾 Record Match</a>)",
  };
  // Inside a navigation landmark, whatever the login control adds.
  for (const auto& bar : {nav, app::nav_bar(app::LoginState::logged_in()).text}) {
    EXPECT_TRUE(has(bar, "<nav aria-label=\"Main\"> <div class=\"nav\">")) << bar;
    EXPECT_TRUE(has(bar, "</a> </div> </nav>")) << bar;
  }
  // Each search starts at the link found before it, so a link that comes too early in the bar
  // isn't found and the test stops there.
  std::size_t at = 0;
  for (const char* link : links) {
    auto found = nav.find(link, at);
    ASSERT_NE(found, std::string::npos) << link;
    at = found;
  }
}

}  // namespace
