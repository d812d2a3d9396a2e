/*
 * Keeps uploads in a map under one mutex. No timer runs: put() and take() first drop what has
 * expired, so stale entries stay until the next call.
 */
#include "main/upload_store.h"

#include <algorithm>

namespace app {

void UploadStore::drop_expired(AuthClock::time_point now) {
  std::erase_if(entries_, [&](const auto& e) { return e.second.expires <= now; });
}

std::optional<std::string> UploadStore::put(PendingImport upload, AuthClock::time_point now) {
  // Drawn before locking, so a failure evicts nothing.
  auto token = random_token();
  if (!token) return std::nullopt;
  common::MutexLock lock(mutex_);
  drop_expired(now);
  if (entries_.size() >= kMaxUploads) {
    // Every entry gets the same lifetime, so the earliest expiry marks the oldest upload.
    auto oldest = std::min_element(
        entries_.begin(), entries_.end(),
        [](const auto& a, const auto& b) { return a.second.expires < b.second.expires; });
    entries_.erase(oldest);
  }
  entries_[*token] = Entry{std::move(upload), now + kLifetime};
  return token;
}

std::optional<PendingImport> UploadStore::take(const std::string& token,
                                               AuthClock::time_point now) {
  common::MutexLock lock(mutex_);
  drop_expired(now);
  auto it = entries_.find(token);
  if (it == entries_.end()) return std::nullopt;
  PendingImport upload = std::move(it->second.upload);
  entries_.erase(it);
  return upload;
}

}  // namespace app
