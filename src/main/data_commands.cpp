/*
 * Runs the export and import commands from parsed arguments to exit status. An import goes through
 * fixed stages: options, input file, database, parsing, then the store, which receives the
 * accepted rows together with the refusals and answers with a report. Failures before the report
 * go to standard error and return early, while a report is printed to standard output even if
 * nothing was applied. The status is then derived from that report and the options.
 */
#include "main/data_commands.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>

#include "db/migrations.h"
#include "main/csv_export.h"
#include "main/csv_import.h"

namespace app {

namespace {

constexpr const char* kImportUsage =
    "Usage: rallyboard import players FILE [--dry-run]\n"
    "       rallyboard import matches FILE [--dry-run] [--create-players] [--skip-refused]\n";

// The number is part of the result: 1 gives "1 match", 0 gives "0 matches".
std::string plural(std::size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace

// Builds the whole text in memory and prints nothing itself. `matches` selects the wording and
// which lists appear, so it must agree with the kind of import that produced the report.
std::string import_report_text(const store::ImportReport& report,
                               const store::ImportOptions& options, bool matches) {
  std::string out;
  auto line = [&](std::string text) {
    out += text;
    out += '\n';
  };
  line(fmt::format("Players to be created: {}", report.created_players.size()));
  for (const auto& name : report.created_players) line("  " + name);
  if (!matches) {
    line(fmt::format("Players already stored, left as they are: {}", report.existing.size()));
    for (const auto& [at, name] : report.existing) line(fmt::format("  line {}: {}", at, name));
  } else {
    line(fmt::format("Matches to be added: {}", report.matches_added));
    line(fmt::format("Duplicates of stored matches, skipped: {}", report.duplicates.size()));
    for (const auto& [at, id] : report.duplicates) {
      line(fmt::format("  line {}: same as match {}", at, id));
    }
  }
  line(fmt::format("Refused lines: {}", report.refused.size()));
  for (const auto& r : report.refused) line(fmt::format("  line {}: {}", r.line, r.reason));
  if (!report.effects.empty()) {
    line("Ratings (singles, doubles: before -> after):");
    for (const auto& e : report.effects) {
      line(fmt::format("  {}{}: {} -> {}, {} -> {}", e.name, e.created ? " (new)" : "",
                       e.singles_before, e.singles_after, e.doubles_before, e.doubles_after));
    }
  }
  // The order of these tests decides the outcome line. A dry run with refused lines and no
  // --skip-refused gets the "Nothing was imported" text, because the same import without --dry-run
  // would be held back too. The last branch is thus left for a dry run that nothing blocked.
  if (report.applied) {
    line(matches ? fmt::format("Imported {} and created {}.",
                               plural(report.matches_added, "match", "matches"),
                               plural(report.created_players.size(), "player", "players"))
                 : fmt::format("Imported {}.",
                               plural(report.created_players.size(), "player", "players")));
  } else if (!report.refused.empty() && !options.skip_refused) {
    line(fmt::format("Nothing was imported: {} refused (import the rest with --skip-refused).",
                     plural(report.refused.size(), "line was", "lines were")));
  } else {
    line("Dry run: nothing was changed.");
  }
  return out;
}

int run_export_command(const Settings& settings, const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "Usage: rallyboard export DIR\n");
    return 2;
  }
  auto pool = db::create_pool(settings.database_path);
  if (!pool) {
    std::fprintf(stderr, "Failed to open the database: %s\n", pool.error().message.c_str());
    return 1;
  }
  // The files are listed only after all four succeeded, so a failed export prints no "Wrote" line.
  if (auto done = export_to_directory(**pool, args[0]); !done) {
    std::fprintf(stderr, "Export failed: %s\n", done.error().c_str());
    return 1;
  }
  for (const auto& info : kExportFiles) {
    // The name is a string_view, which need not end in a NUL, so its length is passed as the
    // precision, and printf expects that as an int.
    std::printf("Wrote %s/%.*s\n", args[0].c_str(), static_cast<int>(info.name.size()),
                info.name.data());
  }
  return 0;
}

int run_import_command(const Settings& settings, const std::vector<std::string>& args) {
  store::ImportOptions options;
  std::vector<std::string> positional;
  // Options may stand before, between or after the two positional arguments. A file whose name
  // starts with "--" has to be given as "./--name".
  for (const auto& a : args) {
    if (a == "--dry-run") {
      options.dry_run = true;
    } else if (a == "--create-players") {
      options.create_players = true;
    } else if (a == "--skip-refused") {
      options.skip_refused = true;
    } else if (a.starts_with("--")) {
      std::fprintf(stderr, "Unknown option %s\n%s", a.c_str(), kImportUsage);
      return 2;
    } else {
      positional.push_back(a);
    }
  }
  // --create-players is refused for a player import, where creating players is already the
  // purpose.
  if (positional.size() != 2 || (positional[0] != "players" && positional[0] != "matches") ||
      (positional[0] == "players" && options.create_players)) {
    std::fprintf(stderr, "%s", kImportUsage);
    return 2;
  }
  const bool matches = positional[0] == "matches";
  // Opened before the database, so a mistyped file name ends the command without touching it. The
  // unique_ptr closes the file on each return path.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(positional[1].c_str(), "rb"),
                                                     &std::fclose);
  if (!in) {
    std::fprintf(stderr, "Cannot read %s\n", positional[1].c_str());
    return 1;
  }
  auto pool = db::create_pool(settings.database_path);
  if (!pool) {
    std::fprintf(stderr, "Failed to open the database: %s\n", pool.error().message.c_str());
    return 1;
  }
  // The whole run is one request: its waits for the database start now.
  const common::RequestContext ctx{};
  // Holds a placeholder error until one of the two imports assigns it. It keeps that error if the
  // file was unreadable.
  db::Result<store::ImportReport> report = common::Unexpected{db::Error{}};
  std::optional<std::string> unreadable;
  if (matches) {
    auto file = read_matches(in.get());
    unreadable = file.unreadable;
    if (!unreadable) {
      report = store::import_matches(ctx, **pool, std::move(file.rows), std::move(file.refused),
                                     options);
    }
  } else {
    auto file = read_players(in.get());
    unreadable = file.unreadable;
    if (!unreadable) {
      report = store::import_players(ctx, **pool, file.rows, std::move(file.refused), options);
    }
  }
  // Must come before the test of `report`, which in this case still holds the placeholder and
  // would be shown as a database error.
  if (unreadable) {
    std::fprintf(stderr, "Nothing was imported: %s\n", unreadable->c_str());
    return 1;
  }
  if (!report) {
    std::fprintf(stderr, "Nothing was imported: database error: %s\n",
                 report.error().message.c_str());
    return 1;
  }
  // Printed before the status is worked out, so the user sees the refused lines when the command
  // returns 1.
  std::fputs(import_report_text(*report, options, matches).c_str(), stdout);
  // A dry run succeeds when the same import would have been applied: with two refused lines it
  // returns 1, and with --skip-refused added it returns 0.
  bool ok =
      report->applied || (options.dry_run && (report->refused.empty() || options.skip_refused));
  return ok ? 0 : 1;
}

}  // namespace app
