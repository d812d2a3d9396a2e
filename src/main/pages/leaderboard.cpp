#include "main/pages/leaderboard.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "main/format.h"
#include "main/shell.h"
#include "store/leaderboards.h"

namespace app {

namespace {

constexpr const char* kExtraStyle = R"css(
        .leaderboards { display: grid; grid-template-columns: 1fr 1fr; gap: 30px; }
        @media (max-width: 768px) { .leaderboards { grid-template-columns: 1fr; } }
        .leaderboard { background: #f9f9f9; border-radius: 8px; overflow: hidden; }
)css";

const Template kContent(R"html(
        <h1>🏓 Leaderboard</h1>{{nav}}
        <div class="leaderboards">
            <div>
                <h2>📊 Top Singles</h2>
                <div class="leaderboard">{{singles}}
                </div>
            </div>
            <div>
                <h2>📊 Top Doubles</h2>
                <div class="leaderboard">{{doubles}}
                </div>
            </div>
        </div>)html");

const Template kRow(R"html(
                    <div style="padding: 12px; border-bottom: 1px solid #eee; display: flex; justify-content: space-between;">
                        <div><span style="font-size: 18px; margin-right: 8px;">{{medal}}</span><strong>{{place}}.</strong> <a href="/players/{{id}}">{{name}}</a></div>
                        <strong>{{rating}}</strong>
                    </div>)html");

std::string render_rows(const std::vector<store::RankedPlayer>& rows) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    kRow.render_to(out, {
                            {"medal", medal(i + 1)},
                            {"place", std::to_string(i + 1)},
                            {"id", std::to_string(rows[i].id)},
                            {"name", rows[i].name},
                            {"rating", whole(rows[i].rating)},
                        });
  }
  return out;
}

nlohmann::ordered_json api_entries(const std::vector<store::RankedPlayer>& rows) {
  auto out = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out.push_back({
        {"name", rows[i].name},
        {"rank", i + 1},
        {"rating", cut_i32(rows[i].rating)},
        {"rd", cut_i32(rows[i].rd)},
    });
  }
  return out;
}

}  // namespace

http::Response leaderboard_handler(const common::RequestContext& ctx, const AppState& state,
                                   const LoginState& login) {
  const auto read = store::leaderboards(ctx, *state.pool);
  const auto& boards = read.value;
  auto res = http::html(render_page({
      .title = "Leaderboard - Rallyboard",
      .extra_style = kExtraStyle,
      .content = Html{kContent.render({
          {"nav", nav_bar(login)},
          {"singles", Html{render_rows(boards.singles)}},
          {"doubles", Html{render_rows(boards.doubles)}},
      })},
  }));
  res.cacheable = read.complete();
  return res;
}

http::Response api_leaderboard_handler(const common::RequestContext& ctx, const AppState& state) {
  const auto read = store::leaderboards(ctx, *state.pool);
  const auto& boards = read.value;
  // Members in byte order of their names, as clients of this API expect.
  nlohmann::ordered_json body = {
      {"doubles", api_entries(boards.doubles)},
      {"singles", api_entries(boards.singles)},
  };
  // Names written by other programs may hold bytes that are not UTF-8:
  // they become U+FFFD rather than an exception that fails the whole list.
  auto res =
      http::json(body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  res.cacheable = read.complete();
  return res;
}

}  // namespace app
