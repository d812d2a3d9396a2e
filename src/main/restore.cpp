#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "main/backup.h"
#include "main/db_file.h"
#include "main/server_lock.h"

namespace app {

namespace {

int refused(const std::string& why) {
  std::fprintf(stderr, "Restore refused: %s\n", why.c_str());
  return 1;
}

int failed(const std::string& why) {
  std::fprintf(stderr, "Restore failed: %s\n", why.c_str());
  return 1;
}

// The copy gets what the server's file had (or, for a new file, its
// folder's owner), so that the service can still write it.
std::string take_owner(const std::string& copy, const std::string& target) {
  struct stat model {};
  mode_t mode = 0640;
  if (::stat(target.c_str(), &model) == 0) {
    mode = model.st_mode & 07777;
  } else {
    auto folder = std::filesystem::path(target).parent_path();
    if (::stat(folder.empty() ? "." : folder.c_str(), &model) != 0) {
      return "cannot read the folder of " + target + ": " + std::strerror(errno);
    }
  }
  // Only root can give a file away (see act_as_owner_of_folder).
  if (::geteuid() == 0 && (model.st_uid != 0 || model.st_gid != 0) &&
      ::chown(copy.c_str(), model.st_uid, model.st_gid) != 0) {
    return "cannot give the copy the owner of " + target + ": " + std::strerror(errno);
  }
  if (::chmod(copy.c_str(), mode) != 0) return copy + ": " + std::strerror(errno);
  return {};
}

// A journal or WAL left beside the old file would be applied to the new
// one under the same name: the old file is opened once, which rolls back
// or checkpoints them, and whatever is left of them goes.
void settle(const std::string& target) {
  if (::access(target.c_str(), F_OK) != 0) return;
  if (auto old = db_file::open_existing(target, false)) {
    sqlite3_exec(old->get(), "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    ::unlink((target + suffix).c_str());
  }
}

}  // namespace

int run_restore(const std::string& database_path, const std::string& source_path) {
  auto source = db_file::open_existing(source_path, true);
  if (!source) return refused(source.error());
  auto lines = db_file::integrity(source->get());
  if (!lines) return refused(source_path + ": " + lines.error());
  if (*lines != std::vector<std::string>{"ok"}) {
    return refused(source_path + " fails the integrity check: " + lines->front());
  }
  if (auto mismatch = db_file::schema_mismatch(source->get()); !mismatch.empty()) {
    return refused(source_path + " is not a Rallyboard database: " + mismatch);
  }

  // The source stays open as it was opened; the rest is the data's owner's.
  if (auto why = db_file::act_as_owner_of_folder(database_path); !why.empty()) {
    return failed(why);
  }
  auto lock = ServerLock::take_alone(database_path);
  if (!lock) return refused(lock.error());
  auto pending = db_file::PendingFile::create(database_path);
  if (!pending) return failed(pending.error());
  if (auto copied = db_file::copy_into(source->get(), (*pending)->path()); !copied) {
    return failed("copying " + source_path + ": " + copied.error());
  }
  source->reset();
  // The check and the counts once more on the copy: the source may have
  // changed since it was checked.
  auto copy = db_file::open_existing((*pending)->path(), true);
  if (!copy) return failed(copy.error());
  if (auto again = db_file::integrity(copy->get());
      !again || *again != std::vector<std::string>{"ok"}) {
    return failed("the copy fails the integrity check");
  }
  auto counted = db_file::counts(copy->get());
  if (!counted) return failed("counting the copy: " + counted.error());
  copy->reset();
  if (auto why = take_owner((*pending)->path(), database_path); !why.empty()) return failed(why);

  settle(database_path);
  const std::string kept = database_path + ".before-restore";
  ::unlink(kept.c_str());
  const bool had_old = ::link(database_path.c_str(), kept.c_str()) == 0;
  auto size = (*pending)->commit();
  if (!size) {
    if (had_old) ::unlink(kept.c_str());
    return failed(size.error());
  }
  std::printf("Restored %s from %s: %lld bytes, %lld players, %lld matches%s\n",
              database_path.c_str(), source_path.c_str(), static_cast<long long>(*size),
              static_cast<long long>(counted->players), static_cast<long long>(counted->matches),
              had_old ? ("; the replaced file is " + kept).c_str() : "");
  std::fflush(stdout);
  return 0;
}

}  // namespace app
