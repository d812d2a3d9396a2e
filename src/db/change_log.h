// What changed since when, by tag: a kept answer names the tags of the
// data it was read from (a player's row, one day's matches, ...) and the
// stamp taken before its reads began, and stays good while no write has
// touched any of those tags since. A write that names no tags, or says it
// touched everything, makes every stamp before it stale.
//
// Stamps only grow. The table holds one entry per tag ever touched; past
// kMaxTags it is emptied and everything counts as touched once, which
// costs every kept answer one miss and bounds the memory. Thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

#include "common/thread_annotations.h"

namespace db {

class ChangeLog {
 public:
  static constexpr std::size_t kMaxTags = 4096;

  // The stamp to take before reads begin.
  std::uint64_t now() const { return seq_.load(std::memory_order_acquire); }

  // Each call moves the stamp on. No tags: everything.
  void touch(std::span<const std::string> tags) EXCLUDES(mutex_);
  void touch_everything() EXCLUDES(mutex_);
  // A change the writer cannot account for (another program's commit, a
  // file put in the place of ours, rows changed outside a session):
  // everything, and the outside stamp moves as well.
  void touch_outside() EXCLUDES(mutex_);
  // Moves only at touch_outside(): while it stands, every change was
  // reported by a session of this process.
  std::uint64_t outside_now() const { return outside_.load(std::memory_order_acquire); }

  // Whether no write touched any of `tags` after `since` (no tags: no
  // write at all after it).
  bool unchanged_since(std::uint64_t since, std::span<const std::string> tags) const
      EXCLUDES(mutex_);

 private:
  mutable common::Mutex mutex_;
  std::atomic<std::uint64_t> seq_{1};
  std::atomic<std::uint64_t> outside_{0};
  std::uint64_t everything_ GUARDED_BY(mutex_) = 0;
  std::unordered_map<std::string, std::uint64_t> last_ GUARDED_BY(mutex_);
};

}  // namespace db
