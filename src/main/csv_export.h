// The four export files as CSV (see csv/writer.h): what each holds, and
// writing one into a stream or all four into a folder.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/expected.h"
#include "common/request_context.h"
#include "db/pool.h"

namespace app {

enum class ExportFile { kPlayers, kMatches, kParticipants, kLeaderboard };

struct ExportFileInfo {
  ExportFile file;
  std::string_view name;  // "players.csv"
  std::string_view description;
};
extern const std::array<ExportFileInfo, 4> kExportFiles;

struct Written {};

// Writes the file, header row first; the error names what failed (a
// database statement, or a write: a full disk).
common::Expected<Written, std::string> write_export(const common::RequestContext& ctx,
                                                    db::Pool& pool, ExportFile file,
                                                    std::FILE* out);

// All four into `directory` (created if missing), each written to a
// temporary name and renamed into place once complete.
common::Expected<Written, std::string> export_to_directory(db::Pool& pool,
                                                           const std::string& directory);

}  // namespace app
