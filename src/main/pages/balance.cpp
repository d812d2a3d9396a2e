/*
 * Builds the team balancer page: a form with four player pickers and, once all four are chosen,
 * the split into two pairs whose summed doubles ratings differ least. One read of the players
 * feeds both the option list and the result. The markup is built from the inside out: options into
 * pickers, pickers and result into the content, the content into the page. Picks that can't be
 * used give an empty result instead of an error, and the page then shows the form alone.
 */
#include "main/pages/balance.h"

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "main/format.h"
#include "main/shell.h"
#include "store/players.h"

namespace app {

namespace {

// On a phone the two teams of the result stand one above the other: long
// names side by side would not fit.
constexpr const char* kStyle = R"css(
        @media (max-width: 600px) {
            form + div > h3 + div { grid-template-columns: 1fr !important; }
            form + div > h3 + div > div { text-align: center; }
        }
)css";

// The result must follow the form directly: kStyle finds the grid of the two teams by "form + div
// > h3 + div", and an element in between would lose the phone layout.
const Template kContent(R"html(
        <h1>⚖️ Team Balancer</h1>{{nav}}
        <p style="text-align: center; color: #666;">Select 4 players to find the most balanced doubles teams</p>
        <form method="GET" action="/balance">
            <div class="stats-grid">{{pickers}}
            </div>
            <div style="text-align: center; margin-top: 20px;">
                <button type="submit" class="btn btn-success" style="font-size: 18px; padding: 15px 40px;">🎯 Find Balanced Teams</button>
            </div>
        </form>{{result}})html");

// One value fills each {{n}}, so the label's "for" and the select's "id" always agree. The first
// option has an empty value and stands for no choice.
const Template kPicker(R"html(
                <div class="stat-card">
                    <label for="p{{n}}" style="display: block; margin-bottom: 8px; font-weight: bold;">Player {{n}}</label>
                    <select name="p{{n}}" id="p{{n}}" style="width: 100%; padding: 8px; border-radius: 6px; border: 2px solid #ddd;">
                        <option value="">Select...</option>{{options}}
                    </select>
                </div>)html");

const Template kOption(R"html(
                        <option value="{{id}}">{{label}}</option>)html");

// The hidden heading keeps the page's heading levels in order.
const Template kResult(R"html(
        <div style="background: #d4edda; padding: 20px; border-radius: 8px; margin: 20px 0;">
            <h2 class="visually-hidden">Result</h2>
            <h3 style="color: #155724; margin: 0 0 15px 0;">⚖️ Most Balanced Teams</h3>
            <div style="display: grid; grid-template-columns: 1fr auto 1fr; gap: 20px; align-items: center;">
                <div style="text-align: center;">
                    <div style="font-weight: bold; font-size: 18px;">{{a_names}}</div>
                    <div style="color: #666;">Combined: {{a_sum}}</div>
                </div>
                <div style="font-weight: bold; font-size: 24px;">VS</div>
                <div style="text-align: center;">
                    <div style="font-weight: bold; font-size: 18px;">{{b_names}}</div>
                    <div style="color: #666;">Combined: {{b_sum}}</div>
                </div>
            </div>
            <div style="text-align: center; margin-top: 15px; color: #155724;">Rating difference: <strong>{{diff}}</strong> points</div>
        </div>)html");

// One way to split four players into two teams. Position 0 is in `a` in each entry of kPairings:
// the six possible pairs make only three splits, and none is tried again with its sides swapped.
struct Pairing {
  std::array<int, 2> a, b;  // positions in p1..p4
};

// Every split of four into two pairs, in the order ties are settled.
constexpr std::array<Pairing, 3> kPairings{{
    {{0, 1}, {2, 3}},
    {{0, 2}, {1, 3}},
    {{0, 3}, {1, 2}},
}};

struct Chosen {
  std::string name;
  double rating;
};

// Empty when the four ids are not four distinct known players.
std::string render_result(const std::vector<store::DoublesRating>& players,
                          const std::array<std::int64_t, 4>& ids) {
  // Keyed by id, so a player picked twice takes one entry: the ids 5, 5, 8, 9 leave three, and the
  // size check below refuses them. An id that matches no player falls short in the same way.
  std::map<std::int64_t, Chosen> by_id;
  for (const auto& p : players) {
    for (auto id : ids) {
      if (p.id == id) by_id.emplace(p.id, Chosen{p.name, p.doubles_rating});
    }
  }
  if (by_id.size() != 4) return {};

  // Puts the players back in the order p1 to p4, since the map is sorted by id. The pointers stay
  // good because the map no longer changes, and at() finds each id because four entries mean that
  // all four matched.
  std::array<const Chosen*, 4> pos{};
  for (std::size_t i = 0; i < 4; ++i) pos[i] = &by_id.at(ids[i]);

  const Pairing* best = nullptr;
  double best_a = 0, best_b = 0;
  double best_diff = std::numeric_limits<double>::max();
  for (const auto& pairing : kPairings) {
    double a = pos[pairing.a[0]]->rating + pos[pairing.a[1]]->rating;
    double b = pos[pairing.b[0]]->rating + pos[pairing.b[1]]->rating;
    double diff = std::abs(a - b);
    // Strictly less, so the earlier split wins a tie. Ratings of 1600, 1500, 1400 and 1300 give
    // differences of 400, 200 and 0, and the third split, p1 with p4, is taken.
    if (diff < best_diff) {
      best = &pairing;
      best_a = a;
      best_b = b;
      best_diff = diff;
    }
  }
  // Ratings beyond the double range leave no finite difference to keep.
  if (best == nullptr) return {};

  auto names = [&](const std::array<int, 2>& team) {
    return pos[team[0]]->name + " & " + pos[team[1]]->name;
  };
  // The sums and the difference are rounded separately and may not add up on the page: 3000.4 and
  // 2999.6 both show as 3000, with a difference of 1.
  return kResult.render({
      {"a_names", names(best->a)},
      {"a_sum", whole(best_a)},
      {"b_names", names(best->b)},
      {"b_sum", whole(best_b)},
      {"diff", whole(best_diff)},
  });
}

}  // namespace

http::Response team_balancer_handler(const common::RequestContext& ctx, const AppState& state,
                                     const BalanceQuery& query, const LoginState& login) {
  auto read = store::doubles_ratings(ctx, *state.pool);
  auto& players = read.value;

  // Rendered once and used in all four pickers. kOption escapes the names, so the finished list
  // goes into each picker raw.
  std::string options;
  for (const auto& p : players) {
    kOption.render_to(options, {
                                   {"id", std::to_string(p.id)},
                                   {"label", p.name + " (" + whole(p.doubles_rating) + ")"},
                               });
  }
  std::string pickers;
  for (int n = 1; n <= 4; ++n) {
    kPicker.render_to(pickers, {{"n", std::to_string(n)}, {"options", HtmlRef{options}}});
  }

  std::string result;
  // With any pick absent the result stays empty. Whether the four are distinct and known is left
  // to render_result.
  if (query.p1 && query.p2 && query.p3 && query.p4) {
    result = render_result(players, {*query.p1, *query.p2, *query.p3, *query.p4});
  }

  // The largest page there is (every name four times): each piece is let go
  // as soon as the next one holds it, so the peak stays near twice the page.
  players = {};
  // Nothing refers to the list any more: `pickers` holds its own copies of the options, and
  // `result` its own copies of the names.
  options = {};
  Html content{kContent.render({
      {"nav", nav_bar(login)},
      {"pickers", HtmlRef{pickers}},
      {"result", HtmlRef{result}},
  })};
  pickers = {};
  auto res = http::html(render_page({
      .title = "Team Balancer - Rallyboard",
      .container_style = "max-width: 600px;",
      .extra_style = kStyle,
      .content = std::move(content),
  }));
  // `players` was a reference into `read`, so only the list was emptied above and `read` can still
  // be asked here. The page is sent either way, but marked as fit to keep only after a complete
  // read.
  res.cacheable = read.complete();
  return res;
}

}  // namespace app
