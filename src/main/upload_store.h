// Uploaded import files waiting for the organiser's confirmation, each
// under a random token: the dry run reads the file, the confirmation
// applies that same file, and the browser need not send it twice. At most
// kMaxUploads wait at once (the oldest gives way) and each for kLifetime;
// a token is good for one confirmation. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/thread_annotations.h"
#include "http/body_file.h"
#include "main/auth.h"

namespace app {

struct PendingImport {
  std::shared_ptr<http::BodyFile> file;
  bool matches = false;  // else players
  bool create_players = false;
};

class UploadStore {
 public:
  static constexpr std::size_t kMaxUploads = 8;
  static constexpr std::chrono::minutes kLifetime{30};

  // The token, or none when the random source fails.
  std::optional<std::string> put(PendingImport upload, AuthClock::time_point now);
  // The upload, once; none for an unknown, used or expired token.
  std::optional<PendingImport> take(const std::string& token, AuthClock::time_point now);

 private:
  struct Entry {
    PendingImport upload;
    AuthClock::time_point expires;
  };
  void drop_expired(AuthClock::time_point now) REQUIRES(mutex_);
  common::Mutex mutex_;
  std::unordered_map<std::string, Entry> entries_ GUARDED_BY(mutex_);
};

}  // namespace app
