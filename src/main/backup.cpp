/*
 * Makes a checked copy of the database and puts it in place only once it has proved readable.
 * run_backup() settles the target name, copies into a pending file, reopens that file to check and
 * count it, and then commits it. Each step returns through failed() on an error, so the commit is
 * reached only when all earlier steps succeeded. For a folder target, prune() then thins out the
 * older dated copies.
 */
#include "main/backup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "main/db_file.h"

namespace app {

namespace {

namespace fs = std::filesystem;

// "-YYYYMMDD-HHMMSS.db": the part of a dated copy's name after its stem.
constexpr std::size_t kDatedSuffix = 19;

std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  // The stamp has 8 + 1 + 6 = 15 characters, and the sixteenth byte is for the terminating null.
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
  return text;
}

// Decides what prune() may delete, so it demands the full pattern: for the stem "club",
// "club-20240131-235900.db" fits with 4 + 19 characters, while "club-old.db" is left alone.
bool is_dated_copy(const std::string& name, const std::string& stem) {
  if (name.size() != stem.size() + kDatedSuffix || !name.starts_with(stem)) return false;
  const std::string tail = name.substr(stem.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const char c = tail[i];
    // In the tail, positions 0 and 9 are dashes, 16 to 18 spell ".db" and the rest are digits.
    const bool fits = i == 0 || i == 9 ? c == '-'
                      : i >= 16        ? c == ".db"[i - 16]
                                       : std::isdigit(static_cast<unsigned char>(c)) != 0;
    if (!fits) return false;
  }
  return true;
}

// The dated copies of `stem` in `folder` beyond the newest `keep`; their
// names sort as their times do.
void prune(const fs::path& folder, const std::string& stem, std::size_t keep) {
  if (keep == 0) return;
  std::vector<std::string> dated;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(ec) && is_dated_copy(name, stem)) dated.push_back(name);
  }
  if (dated.size() <= keep) return;
  std::sort(dated.begin(), dated.end());
  // Adding `keep` to i avoids an unsigned subtraction. With 16 copies and keep 14, only i = 0 and
  // 1 pass, which are the two oldest after the sort.
  for (std::size_t i = 0; i + keep < dated.size(); ++i) {
    // remove() also returns false for a file that is already gone, but without an error code, so
    // that case is not reported.
    if (!fs::remove(folder / dated[i], ec) && ec) {
      std::fprintf(stderr, "Could not remove the old backup %s: %s\n", (folder / dated[i]).c_str(),
                   ec.message().c_str());
    }
  }
}

int failed(const std::string& why) {
  std::fprintf(stderr, "Backup failed: %s\n", why.c_str());
  return 1;
}

}  // namespace

std::size_t backup_keep_from_environment() {
  const char* text = std::getenv("BACKUP_KEEP");
  if (!text || !*text) return kDefaultBackupKeep;
  std::size_t keep = 0;
  const char* end = text + std::strlen(text);
  auto [stop, ec] = std::from_chars(text, end, keep);
  // The whole text must be consumed: "14x" stops early, "-1" does not parse as unsigned, and a
  // number too large sets ec. All of them fall back to the default, while "0" is accepted.
  if (ec == std::errc() && stop == end) return keep;
  std::fprintf(stderr, "BACKUP_KEEP '%s' is not a number of copies; using %zu\n", text,
               kDefaultBackupKeep);
  return kDefaultBackupKeep;
}

int run_backup(const std::string& database_path, const std::string& dest, std::size_t keep) {
  std::error_code ec;
  const bool into_folder = fs::is_directory(dest, ec);
  const std::string stem = fs::path(database_path).stem().string();
  const std::string target =
      into_folder ? (fs::path(dest) / (stem + "-" + utc_stamp() + ".db")).string() : dest;

  // Renamed over the live file, the copy would undo whatever was recorded
  // while it was being made.
  if (fs::equivalent(target, database_path, ec)) {
    // equivalent() compares the files rather than the path texts, so a link to the database is
    // caught too. A target that does not exist yet gives false and passes.
    return failed(target + " is the database itself");
  }
  // Read-write, so that SQLite can roll back what a crashed writer left.
  auto source = db_file::open_existing(database_path, false);
  if (!source) return failed(source.error());
  if (auto why = db_file::act_as_owner_of_folder(target); !why.empty()) return failed(why);
  auto pending = db_file::PendingFile::create(target);
  if (!pending) return failed(pending.error());
  if (auto copied = db_file::copy_into(source->get(), (*pending)->path()); !copied) {
    return failed("copying " + database_path + ": " + copied.error());
  }
  source->reset();

  // The checks read the finished file through a new connection, after the source is closed, so
  // they judge what was really written.
  auto copy = db_file::open_existing((*pending)->path(), true);
  if (!copy) return failed(copy.error());
  auto lines = db_file::integrity(copy->get());
  if (!lines) return failed("checking the copy: " + lines.error());
  // Only a single line "ok" passes; anything else is taken as a list of problems, and the first
  // one is reported.
  if (*lines != std::vector<std::string>{"ok"}) {
    return failed("the copy fails the integrity check: " + lines->front());
  }
  auto counted = db_file::counts(copy->get());
  if (!counted) return failed("counting the copy: " + counted.error());
  copy->reset();

  // Keep this after both checks: until the commit, an earlier backup at `target` has not been
  // replaced by a copy that failed them.
  auto size = (*pending)->commit();
  if (!size) return failed(size.error());
  std::printf("Backed up %s to %s: %lld bytes, %lld players, %lld matches\n", database_path.c_str(),
              target.c_str(), static_cast<long long>(*size),
              static_cast<long long>(counted->players), static_cast<long long>(counted->matches));
  std::fflush(stdout);
  // Pruning comes after the commit, so the new copy counts towards `keep` and a failed backup
  // costs no old one. Trouble in removing old copies leaves the exit status at 0.
  if (into_folder) prune(dest, stem, keep);
  return 0;
}

}  // namespace app
