// Finished answers kept for reuse, each under its route's cache key,
// stamped with the version of the data taken before it was read and
// tagged with what it read (its route's tags; none: everything). An entry
// is given out only while no write touched its tags since its stamp (the
// change check; without one, while its stamp is still the current
// version), so an answer is never older than the data.
//
// An answer of at least kMinCompressedBytes is also kept gzipped and in
// brotli, each made once by the leader, with an entity tag of its own. An
// answer too large to keep is gzipped for its flight alone, and only when
// one of its waiters takes gzip: compressing a 5 MB page nobody asked to
// have compressed took longer than making it.
//
// Misses of one key at one version are computed once: the first request
// leads, the others wait for its answer (single flight). An answer that
// sets a cookie goes to the leader's request alone and the others make
// their own. The answer is kept only when the leader says so (every
// statement succeeded), the version did not move meanwhile and it may be
// shared; only a 2xx answer gets an entity tag, since preconditions apply
// to those alone. Entries are bounded in number and in
// bytes; the least recently used go first. A cache of 0 bytes keeps
// nothing but still joins concurrent misses. Thread-safe.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/thread_annotations.h"
#include "http/response.h"

namespace http {

// An answer shared by the requests it serves; never changed once made. It
// cannot carry Set-Cookie: a cookie belongs to the one client it was made
// for, so such an answer is neither kept nor handed to other requests.
class SharedAnswer {
 public:
  // Null when `response` sets a cookie, which is then left as it was.
  // `etag` empty: sent without one.
  // `gzipped`: also compress it (see compression.h), `kept`: for reuse
  // (and then in brotli too).
  static std::shared_ptr<const SharedAnswer> share(Response&& response, std::string etag,
                                                   bool gzipped = false, bool kept = false);

  const Response& response() const { return response_; }
  const std::string& etag() const { return etag_; }
  // The answer gzipped (with Content-Encoding and Vary), if it was worth it.
  const std::optional<Response>& gzipped() const { return gzipped_; }
  const std::string& gzipped_etag() const { return gzipped_etag_; }
  // The answer in brotli, when kept and smaller than the gzipped copy.
  const std::optional<Response>& brotli() const { return brotli_; }
  const std::string& brotli_etag() const { return brotli_etag_; }
  enum Copy { kPlain, kGzipped, kBrotli };
  // The copy for a client that takes gzip (`gzip`) and weighs brotli at
  // least as high (`brotli_first`), of those there are; with its tag.
  Copy copy_for(bool gzip, bool brotli_first) const {
    return brotli_first && brotli_ ? kBrotli : gzip && gzipped_ ? kGzipped : kPlain;
  }
  const Response& response(Copy copy) const {
    return copy == kBrotli ? *brotli_ : copy == kGzipped ? *gzipped_ : response_;
  }
  const std::string& etag(Copy copy) const {
    return copy == kBrotli ? brotli_etag_ : copy == kGzipped ? gzipped_etag_ : etag_;
  }
  // The header block of the plain, gzipped or brotli copy (with its tag) for an
  // HTTP/1.1 request that keeps the connection open or closes it, as
  // serialized_header() (wire.h) gives it: made once for a kept answer, so
  // that a hit builds no header. Empty when not kept, and for a gzipped
  // copy that was not worth making.
  const std::string& wire_header(Copy copy, bool keep_alive) const {
    return wire_[copy][keep_alive ? 1 : 0];
  }
  // What the prebuilt headers take.
  std::size_t wire_bytes() const;

 private:
  SharedAnswer(Response response, std::string etag)
      : response_(std::move(response)), etag_(std::move(etag)) {}
  Response response_;
  std::string etag_;
  std::optional<Response> gzipped_;
  std::string gzipped_etag_;
  std::optional<Response> brotli_;
  std::string brotli_etag_;
  std::array<std::array<std::string, 2>, 3> wire_;  // [Copy][keep_alive]
};
using AnswerPtr = std::shared_ptr<const SharedAnswer>;

class AnswerCache {
 public:
  // Opaque: equal values mean unchanged data. No value: unknown, and then
  // nothing is given out or kept.
  using Version = std::uint64_t;
  using Clock = std::chrono::steady_clock;
  // The version for a request that arrived at `asked`: it must take in
  // every change made before then.
  using VersionSource = std::function<std::optional<Version>(Clock::time_point asked)>;
  // What an answer read; none: everything.
  using Tags = std::vector<std::string>;
  // Whether no write touched `tags` after `since`.
  using ChangeCheck = std::function<bool(Version since, const Tags& tags)>;
  static constexpr std::size_t kMaxEntries = 4096;
  // What an entry costs beyond its key and body (the index, the record).
  static constexpr std::size_t kEntryOverhead = 256;
  // The free memory of the process is handed back to the system each time
  // entries of a quarter of the room (and at least this much) have been
  // dropped.
  static constexpr std::size_t kMinTrimBytes = 1 << 20;

  AnswerCache(std::size_t max_bytes, VersionSource version, ChangeCheck unchanged = {});
  AnswerCache(const AnswerCache&) = delete;
  AnswerCache& operator=(const AnswerCache&) = delete;

  std::optional<Version> version(Clock::time_point asked) const { return version_(asked); }

  // The entry under `key` if nothing it read changed up to `current`.
  AnswerPtr find(const std::string& key, const Version& current);

  // Told the flight's answer once it is there (on the leader's thread).
  struct Waiter {
    virtual ~Waiter() = default;
    // The shared answer, or null when the leader's answer was for its own
    // client alone: this request must make its own.
    virtual void done(AnswerPtr answer) = 0;
    // Only the leader's waiter: its answer, which could not be shared.
    virtual void done_alone(Response response) = 0;
    // Whether its client takes gzip. An answer that is not kept is gzipped
    // only when a waiter of its flight takes it; one that joins after that
    // is decided is told done(nullptr).
    bool takes_gzip = false;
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
    bool still_current() const;
    AnswerCache* cache_;
    std::shared_ptr<Flight> flight_;
  };

  // Joins the flight of `key` at `version` if there is one (no value) or
  // starts one, reading `tags`, whose Lead the caller must finish;
  // `waiter` is then the leader's.
  std::optional<Lead> join(const std::string& key, const Version& version,
                           std::unique_ptr<Waiter> waiter, Tags tags = {});

  std::size_t bytes() const EXCLUDES(mutex_);
  std::size_t entries() const EXCLUDES(mutex_);

 private:
  struct Entry {
    std::string key;
    Version version;
    Tags tags;
    AnswerPtr answer;
    std::size_t bytes;
    Version checked;  // the latest version it was found current at
  };
  // Takes `flight` out of the table if it is still the one there, and hands
  // back its waiters, the leader's first.
  std::vector<std::unique_ptr<Waiter>> retire(Lead::Flight& flight) REQUIRES(mutex_);
  void store(const std::string& key, const Version& version, Tags tags, AnswerPtr answer)
      REQUIRES(mutex_);
  bool unchanged(const Version& since, const Tags& tags, const Version& current) const;
  void drop(std::list<Entry>::iterator it) REQUIRES(mutex_);
  // Whether enough has been dropped since the last trim for another.
  bool trim_due() REQUIRES(mutex_);

  const std::size_t max_bytes_;
  const VersionSource version_;
  const ChangeCheck unchanged_;
  mutable common::Mutex mutex_;
  std::list<Entry> lru_ GUARDED_BY(mutex_);  // most recently used first
  // Keys live in lru_.
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_ GUARDED_BY(mutex_);
  std::size_t bytes_ GUARDED_BY(mutex_) = 0;
  std::size_t dropped_since_trim_ GUARDED_BY(mutex_) = 0;
  std::unordered_map<std::string, std::shared_ptr<Lead::Flight>> flights_ GUARDED_BY(mutex_);
};

// The entity tag of a kept answer: its data version and a hash of its
// bytes, quoted.
std::string entity_tag(const AnswerCache::Version& version, const Response& response);

// Whether an If-None-Match value names `etag` (or is "*"); weak tags
// compare by their opaque part, as the header's rule says.
bool none_match_names(std::string_view if_none_match, std::string_view etag);

}  // namespace http
