#include "main/pages/history.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "main/format.h"
#include "main/shell.h"

namespace app {

namespace {

constexpr const char* kRecentMatches =
    "SELECT m.id, m.match_type, m.team1_score, m.team2_score, m.timestamp FROM matches m "
    "ORDER BY m.timestamp DESC LIMIT 50";
// The participants of all listed matches in one statement, each match's rows
// in the order a lookup of that match alone returns them (its index on
// match_id keeps equal keys in row id order). The ids come as a JSON array.
constexpr const char* kListedParticipants =
    "SELECT mp.match_id, p.name, mp.team, mp.rating_change FROM match_participants mp "
    "JOIN players p ON mp.player_id = p.id "
    "WHERE mp.match_id IN (SELECT value FROM json_each(?)) ORDER BY mp.match_id, mp.id";
constexpr const char* kDeletionParticipants =
    "SELECT mp.player_id, m.match_type, mp.rating_before, mp.rating_after "
    "FROM match_participants mp JOIN matches m ON mp.match_id = m.id WHERE mp.match_id = ?";
constexpr const char* kRestoreSingles = "UPDATE players SET singles_rating = ? WHERE id = ?";
constexpr const char* kRestoreDoubles = "UPDATE players SET doubles_rating = ? WHERE id = ?";
constexpr const char* kDeleteMatch = "DELETE FROM matches WHERE id = ?";

struct MatchRow {
  std::int64_t id;
  std::string match_type;
  std::int32_t team1_score;
  std::int32_t team2_score;
  std::string timestamp;
};

struct HistoryParticipant {
  std::int64_t match_id;
  std::string name;
  std::int32_t team;
  double rating_change;
};

struct DeletionParticipant {
  std::int64_t player_id;
  std::string match_type;
  double rating_before;
  double rating_after;  // read with the row, not needed to undo it
};

constexpr const char* kWinBadge = "<span class='badge badge-win'>W</span>";
constexpr const char* kLossBadge = "<span class='badge badge-loss'>L</span>";

const Template kContent(R"html(
        <h1>📜 Match History</h1>{{nav}}
        <table>
            <thead>
                <tr><th>Type</th><th>Team 1</th><th>Score</th><th>Team 2</th><th>Date</th><th>Undo</th></tr>
            </thead>
            <tbody>{{rows}}
            </tbody>
        </table>)html");

const Template kRow(R"html(
                <tr>
                    <td>{{icon}} {{type}}</td>
                    <td>{{team1}}</td>
                    <td style="text-align:center; font-weight:bold;">{{score1}} - {{score2}}</td>
                    <td>{{team2}}</td>
                    <td>{{date}}</td>
                    <td><form method="POST" action="/matches/{{id}}/delete" style="display:inline;" onsubmit="return confirm('Delete this match and revert ratings?')"><button type="submit" class="btn btn-danger btn-sm">🗑️</button></form></td>
                </tr>)html");

const Template kTeamCell(
    R"html({{badge}} {{names}} <span class='{{class}}'>({{change}})</span>)html");

// "{badge} {names} (change)" for the participants of one side, in row order.
std::string team_cell(std::span<const HistoryParticipant> participants, std::int32_t team,
                      bool won) {
  std::string names;
  std::optional<double> change;
  for (const auto& p : participants) {
    if (p.team != team) continue;
    if (change) {
      names += " & ";
    } else {
      change = p.rating_change;  // every player of a side moved by the same amount
    }
    append_escaped_html(names, p.name);
  }
  double shown = change.value_or(0.0);
  return kTeamCell.render({
      {"badge", Html{won ? kWinBadge : kLossBadge}},
      {"names", Html{names}},
      {"class", shown >= 0 ? "rating-up" : "rating-down"},
      {"change", signed_cut(shown)},
  });
}

}  // namespace

http::Response match_history_handler(const AppState& state) {
  std::vector<MatchRow> matches;
  std::vector<HistoryParticipant> participants;  // by match id, then row id
  // Two statements on one lease, read together; the page is built after the
  // connection is back in the pool.
  if (auto conn = state.pool->acquire()) {
    db::ReadTransaction snapshot(**conn);
    matches = (*conn)->fetch_all<MatchRow>(kRecentMatches).value_or({});
    std::string ids = "[";
    for (const auto& m : matches) {
      if (ids.size() > 1) ids += ',';
      ids += std::to_string(m.id);
    }
    ids += ']';
    participants = (*conn)->fetch_all<HistoryParticipant>(kListedParticipants, ids).value_or({});
  }

  std::string rows;
  for (const auto& m : matches) {
    auto own = std::ranges::equal_range(participants, m.id, {}, &HistoryParticipant::match_id);
    bool team1_won = m.team1_score > m.team2_score;
    kRow.render_to(rows, {
                             {"id", std::to_string(m.id)},
                             {"icon", m.match_type == "doubles" ? "👥" : "🎾"},
                             {"type", m.match_type},
                             {"team1", Html{team_cell(own, 1, team1_won)}},
                             {"score1", std::to_string(m.team1_score)},
                             {"score2", std::to_string(m.team2_score)},
                             {"team2", Html{team_cell(own, 2, !team1_won)}},
                             {"date", first16(m.timestamp)},
                         });
  }
  return http::html(render_page({
      .title = "Match History - Rallyboard",
      .content = Html{kContent.render({{"nav", nav_bar()}, {"rows", Html{rows}}})},
  }));
}

http::Response delete_match(const AppState& state, std::int64_t id) {
  // One immediate transaction: the ratings are set back and the match goes
  // together or not at all, and no recording interleaves with the undo.
  auto conn = state.pool->acquire_writer();
  if (!conn) return http::text(500, conn.error().message);
  auto tx = db::Transaction::begin_immediate(**conn);
  if (!tx) return http::text(500, tx.error().message);

  auto participants = (*conn)->fetch_all<DeletionParticipant>(kDeletionParticipants, id);
  if (!participants) return http::text(500, participants.error().message);
  for (const auto& p : *participants) {
    const char* restore = p.match_type == "doubles" ? kRestoreDoubles : kRestoreSingles;
    (void)(*conn)->execute(restore, p.rating_before, p.player_id);
  }
  if (auto deleted = (*conn)->execute(kDeleteMatch, id); !deleted) {
    return http::text(500, deleted.error().message);
  }
  if (auto done = tx->commit(); !done) return http::text(500, done.error().message);
  return http::see_other("/matches");
}

}  // namespace app
