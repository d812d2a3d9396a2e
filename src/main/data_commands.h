// The command-line export and import:
//   rallyboard export DIR
//   rallyboard import players FILE [--dry-run]
//   rallyboard import matches FILE [--dry-run] [--create-players] [--skip-refused]
// on the database at DATABASE_PATH. The import's report goes to standard
// output; the status is 0 when it was applied (or, in a dry run, would
// be), 1 when lines were refused and nothing was applied, or when the file
// or database failed, 2 for a wrong command line.
#pragma once

#include <string>
#include <vector>

#include "main/settings.h"
#include "store/import.h"

namespace app {

int run_export_command(const Settings& settings, const std::vector<std::string>& args);
int run_import_command(const Settings& settings, const std::vector<std::string>& args);

// The report as text lines: what was (or would be) created, added and
// skipped, every refused line, each player's ratings before and after, and
// the outcome.
std::string import_report_text(const store::ImportReport& report,
                               const store::ImportOptions& options, bool matches);

}  // namespace app
