// Finished answers kept for reuse, each under its route's cache key and
// tagged with the version of the data it was read from; an entry is given
// out only while that version is still the current one, so an answer is
// never older than the data.
//
// Misses of one key at one version are computed once: the first request
// leads, the others wait for its answer (single flight). The answer is
// kept only when the leader says so (every statement succeeded) and the
// version did not move meanwhile. Entries are bounded in number and in
// bytes; the least recently used go first. A cache of 0 bytes keeps
// nothing but still joins concurrent misses. Thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/response.h"

namespace http {

// An answer shared by the requests it serves; never changed once made.
struct SharedAnswer {
  Response response;
  std::string etag;  // empty when the answer is not kept: no ETag header
};
using AnswerPtr = std::shared_ptr<const SharedAnswer>;

class AnswerCache {
 public:
  // Opaque: equal values mean unchanged data. No value: unknown, and then
  // nothing is given out or kept.
  using Version = std::array<std::uint64_t, 2>;
  using VersionSource = std::function<std::optional<Version>()>;
  static constexpr std::size_t kMaxEntries = 4096;
  // What an entry costs beyond its key and body (the index, the record).
  static constexpr std::size_t kEntryOverhead = 256;

  AnswerCache(std::size_t max_bytes, VersionSource version);
  AnswerCache(const AnswerCache&) = delete;
  AnswerCache& operator=(const AnswerCache&) = delete;

  std::optional<Version> version() const { return version_(); }

  // The entry under `key` if it was read at `current`.
  AnswerPtr find(const std::string& key, const Version& current);

  // Told the shared answer once it is there (on the leader's thread).
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void done(AnswerPtr answer) = 0;
  };

  // The leader of a flight: finish() hands the answer to every waiter, its
  // own included; destroyed unfinished, it drops them. When finish()
  // throws, nothing was handed out and the Lead is still pending().
  class Lead {
   public:
    Lead(Lead&&) noexcept = default;
    Lead& operator=(Lead&&) = delete;
    ~Lead();
    void finish(Response response, bool keep);
    bool pending() const { return flight_ != nullptr; }

   private:
    friend class AnswerCache;
    struct Flight;
    Lead(AnswerCache* cache, std::shared_ptr<Flight> flight) : cache_(cache), flight_(flight) {}
    AnswerCache* cache_;
    std::shared_ptr<Flight> flight_;
  };

  // Joins the flight of `key` at `version` if there is one (no value) or
  // starts one, whose Lead the caller must finish.
  std::optional<Lead> join(const std::string& key, const Version& version,
                           std::unique_ptr<Waiter> waiter);

  std::size_t bytes() const;
  std::size_t entries() const;

 private:
  struct Entry {
    std::string key;
    Version version;
    AnswerPtr answer;
    std::size_t bytes;
  };
  // Takes `flight` out of the table if it is still the one there, and hands
  // back its waiters. Under mutex_.
  std::vector<std::unique_ptr<Waiter>> retire(Lead::Flight& flight);
  void store(const std::string& key, const Version& version, AnswerPtr answer);
  void drop(std::list<Entry>::iterator it);

  const std::size_t max_bytes_;
  const VersionSource version_;
  mutable std::mutex mutex_;
  std::list<Entry> lru_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;  // keys live in lru_
  std::size_t bytes_ = 0;
  std::unordered_map<std::string, std::shared_ptr<Lead::Flight>> flights_;
};

// The entity tag of a kept answer: its data version and a hash of its
// bytes, quoted.
std::string entity_tag(const AnswerCache::Version& version, const Response& response);

// Whether an If-None-Match value names `etag` (or is "*"); weak tags
// compare by their opaque part, as the header's rule says.
bool none_match_names(std::string_view if_none_match, std::string_view etag);

}  // namespace http
