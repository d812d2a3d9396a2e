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

  // Whether no write touched any of `tags` after `since` (no tags: no
  // write at all after it).
  bool unchanged_since(std::uint64_t since, std::span<const std::string> tags) const
      EXCLUDES(mutex_);

 private:
  mutable common::Mutex mutex_;
  std::atomic<std::uint64_t> seq_{1};
  std::uint64_t everything_ GUARDED_BY(mutex_) = 0;
  std::unordered_map<std::string, std::uint64_t> last_ GUARDED_BY(mutex_);
};

}  // namespace db
