/*
 * Writes database rows as CSV, one file for each kind of export. rows() writes the header and
 * gives the store a callback that formats one record per call; write_export adds the final write
 * check and turns either kind of error into text. export_to_directory does this for each entry of
 * kExportFiles, under a temporary name that is renamed only once the file is complete and closed.
 */
#include "main/csv_export.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "csv/writer.h"
#include "store/export.h"
#include "store/rules.h"

namespace app {

// export_to_directory walks this table in order and uses the names as file names, so an entry
// added here is also written there. The array's size must grow with it.
const std::array<ExportFileInfo, 4> kExportFiles{{
    {ExportFile::kPlayers, "players.csv",
     "every player with e-mail, starting and current ratings of both formats"},
    {ExportFile::kMatches, "matches.csv",
     "one row per match: time, type, both teams by name and id, the scores, the winner"},
    {ExportFile::kParticipants, "participants.csv",
     "one row per player per match: ratings before and after, and the change"},
    {ExportFile::kLeaderboard, "leaderboard.csv",
     "both formats, every player: rank, rating, deviation, matches played"},
}};

namespace {

using Result = common::Expected<Written, std::string>;

// Writes exactly two cells whatever the size of the side, so singles and doubles rows keep the
// same columns: a singles side gives the name and then an empty cell.
void seat_names(csv::Writer& w, const std::vector<store::ExportedSeat>& side) {
  for (std::size_t i = 0; i < 2; ++i) {
    if (i < side.size()) {
      w.text(side[i].name);
    } else {
      w.empty();
    }
  }
}

void seat_ids(csv::Writer& w, const std::vector<store::ExportedSeat>& side) {
  for (std::size_t i = 0; i < 2; ++i) {
    if (i < side.size()) {
      w.integer(side[i].player_id);
    } else {
      w.empty();
    }
  }
}

void header(csv::Writer& w, std::initializer_list<std::string_view> names) {
  for (auto n : names) w.plain(n);
  w.end_row();
}

// The rows of one file; whether every statement succeeded, else its error.
db::Partial<bool> rows(const common::RequestContext& ctx, db::Pool& pool, ExportFile file,
                       csv::Writer& w) {
  // Header names and callback cells are matched by position only, so a column added, moved or
  // removed in one must be changed the same way in the other.
  switch (file) {
    case ExportFile::kPlayers:
      header(w, {"id", "name", "email", "singles_start", "doubles_start", "singles_rating",
                 "singles_rd", "singles_volatility", "doubles_rating", "doubles_rd",
                 "doubles_volatility", "created_at"});
      return store::export_players(ctx, pool, [&](const store::ExportedPlayer& p) {
        w.integer(p.id).text(p.name).optional_text(p.email);
        w.number(p.singles_start).number(p.doubles_start);
        w.number(p.singles_rating).number(p.singles_rd).number(p.singles_volatility);
        w.number(p.doubles_rating).number(p.doubles_rd).number(p.doubles_volatility);
        w.text(p.created_at).end_row();
      });
    case ExportFile::kMatches:
      header(w, {"id", "time", "type", "team1_player1", "team1_player2", "team2_player1",
                 "team2_player2", "team1_player1_id", "team1_player2_id", "team2_player1_id",
                 "team2_player2_id", "team1_score", "team2_score", "winner"});
      return store::export_matches(ctx, pool, [&](const store::ExportedMatch& m) {
        w.integer(m.id).text(m.timestamp).text(m.match_type);
        seat_names(w, m.team1);
        seat_names(w, m.team2);
        seat_ids(w, m.team1);
        seat_ids(w, m.team2);
        w.integer(m.team1_score).integer(m.team2_score);
        w.integer(store::winning_team(m.team1_score, m.team2_score)).end_row();
      });
    case ExportFile::kParticipants:
      header(w, {"match_id", "time", "type", "player_id", "player", "team", "rating_before",
                 "rd_before", "volatility_before", "rating_after", "rd_after", "volatility_after",
                 "rating_change"});
      return store::export_participants(ctx, pool, [&](const store::ExportedParticipant& p) {
        w.integer(p.match_id).text(p.timestamp).text(p.match_type);
        w.integer(p.player_id).text(p.name).integer(p.team);
        w.number(p.rating_before).number(p.rd_before).number(p.volatility_before);
        w.number(p.rating_after).number(p.rd_after).number(p.volatility_after);
        w.number(p.rating_change).end_row();
      });
    case ExportFile::kLeaderboard: {
      header(w, {"format", "rank", "player_id", "player", "rating", "rd", "matches_played"});
      // Two reads share this file, singles first. The doubles rows are still read after a failed
      // singles read, and the first failure is the one returned.
      db::Partial<bool> read;
      for (bool doubles : {false, true}) {
        // The rank is the row's position in the order the store delivers. It restarts at 1 for
        // each format, and equal ratings still get successive numbers.
        std::int64_t rank = 0;
        auto part = store::export_standings(ctx, pool, doubles, [&](const store::StandingRow& r) {
          w.plain(doubles ? "doubles" : "singles").integer(++rank).integer(r.player_id);
          w.text(r.name).number(r.rating).number(r.rd).integer(r.matches_played).end_row();
        });
        if (!part.complete() && read.complete()) read = part;
      }
      return read;
    }
  }
  return {};
}

}  // namespace

Result write_export(const common::RequestContext& ctx, db::Pool& pool, ExportFile file,
                    std::FILE* out) {
  csv::Writer w(out);
  // The header is written before the query runs, so `out` may already hold part of a file when an
  // error is returned; the caller has to discard it.
  auto read = rows(ctx, pool, file, w);
  if (!read.complete()) return common::Unexpected{"Database error: " + read.error->message};
  // A database error is reported ahead of a write error. finish() is asked even when all rows were
  // read, because a full disk may show only here.
  if (!w.finish()) return common::Unexpected{std::string("Write error: ") + std::strerror(errno)};
  return Written{};
}

Result export_to_directory(db::Pool& pool, const std::string& directory) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The result is not tested here: if the directory is missing, the fopen below fails and supplies
  // the reason.
  fs::create_directories(directory, ec);
  for (const auto& info : kExportFiles) {
    fs::path target = fs::path(directory) / info.name;
    fs::path partial = target;
    // Appended to the whole name, giving "players.csv.partial" beside its target, so the rename
    // stays within one directory.
    partial += ".partial";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(partial.c_str(), "wb"),
                                                        &std::fclose);
    if (!out) {
      return common::Unexpected{"Cannot write " + partial.string() + ": " + std::strerror(errno)};
    }
    auto written = write_export(common::RequestContext{}, pool, info.file, out.get());
    // Closed by hand because fclose writes out the last buffered bytes and can fail, a result the
    // deleter would drop. release() keeps the deleter from closing the file a second time.
    bool closed = std::fclose(out.release()) == 0;
    if (!written || !closed) {
      // Only the current partial file is removed. Files renamed in earlier rounds stay, so a
      // failed export can leave a mix of new and older files.
      fs::remove(partial, ec);
      return common::Unexpected{
          target.string() + ": " +
          (written ? std::string("Write error: ") + std::strerror(errno) : written.error())};
    }
    // Replaces an earlier export of the same name, which stays untouched until this point.
    fs::rename(partial, target, ec);
    if (ec)
      return common::Unexpected{"Cannot rename into " + target.string() + ": " + ec.message()};
  }
  return Written{};
}

}  // namespace app
