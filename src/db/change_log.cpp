/*
 * Writers stamp tags under the mutex and publish the new stamp last; readers compare their stamp
 * with the counter first, without locking, and then with the table.
 */
#include "db/change_log.h"

namespace db {

void ChangeLog::touch(std::span<const std::string> tags) {
  common::MutexLock lock(mutex_);
  std::uint64_t seq = seq_.load(std::memory_order_relaxed) + 1;
  // Tags already in the table count again: with 4095 held, touching two known ones still empties
  // it.
  if (tags.empty() || last_.size() + tags.size() > kMaxTags) {
    last_.clear();
    everything_ = seq;
  } else {
    for (const auto& tag : tags) last_[tag] = seq;
  }
  // Published after the table: a reader that sees the new stamp finds the
  // tags it moved.
  seq_.store(seq, std::memory_order_release);
}

void ChangeLog::touch_everything() { touch({}); }

void ChangeLog::touch_outside() {
  outside_.fetch_add(1, std::memory_order_acq_rel);
  touch({});
}

bool ChangeLog::unchanged_since(std::uint64_t since, std::span<const std::string> tags) const {
  if (seq_.load(std::memory_order_acquire) <= since) return true;
  if (tags.empty()) return false;
  common::MutexLock lock(mutex_);
  // Stands in for the entries a clear dropped.
  if (everything_ > since) return false;
  for (const auto& tag : tags) {
    auto it = last_.find(tag);
    if (it != last_.end() && it->second > since) return false;
  }
  return true;
}

}  // namespace db
