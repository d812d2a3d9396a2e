#include "http/answer_cache.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "http/ascii.h"
#include "http/compression.h"
#include "http/wire.h"

namespace http {

namespace {

// Answers are built on many worker threads, each allocating from an arena
// of its own, and dropped in another order than they were made: the freed
// room stays spread over every arena, resident, while the cache itself
// stays within its bytes. Handing the free pages back once the cache has
// turned over a quarter of its room keeps the process near what it holds.
void release_free_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// The plain tag with a mark: a client holding one copy revalidates that
// copy alone.
std::string marked(const std::string& etag, std::string_view mark) {
  if (etag.empty()) return etag;
  std::string tag = etag;
  tag.insert(tag.size() - 1, mark);
  return tag;
}

}  // namespace

struct AnswerCache::Lead::Flight {
  std::string key;
  Version version;
  Tags tags;
  std::vector<std::unique_ptr<Waiter>> waiters;  // under the cache's mutex
};

std::shared_ptr<const SharedAnswer> SharedAnswer::share(Response&& response, std::string etag,
                                                        bool gzipped, bool kept) {
  if (has_header(response, "Set-Cookie")) return nullptr;
  std::shared_ptr<SharedAnswer> answer(new SharedAnswer(std::move(response), std::move(etag)));
  if (gzipped && compressible(answer->response_)) {
    Response packed = answer->response_;
    compress(packed, kept ? Effort::kKept : Effort::kOnce);
    if (has_header(packed, "Content-Encoding")) {
      answer->gzipped_etag_ = marked(answer->etag_, "-gzip");
      answer->gzipped_ = std::move(packed);
    }
  }
  if (kept && answer->gzipped_) {
    Response packed = answer->response_;
    compress(packed, Effort::kKept, Coding::kBrotli);
    if (has_header(packed, "Content-Encoding") &&
        packed.body.size() < answer->gzipped_->body.size()) {
      answer->brotli_etag_ = marked(answer->etag_, "-br");
      answer->brotli_ = std::move(packed);
    }
  }
  // Only a kept answer serves enough requests to be worth them.
  for (bool keep_alive : {false, true}) {
    if (!kept) break;
    answer->wire_[kPlain][keep_alive] =
        serialized_header(answer->response_, answer->etag_, keep_alive);
    if (answer->gzipped_) {
      answer->wire_[kGzipped][keep_alive] =
          serialized_header(*answer->gzipped_, answer->gzipped_etag_, keep_alive);
    }
    if (answer->brotli_) {
      answer->wire_[kBrotli][keep_alive] =
          serialized_header(*answer->brotli_, answer->brotli_etag_, keep_alive);
    }
  }
  return answer;
}

std::size_t SharedAnswer::wire_bytes() const {
  std::size_t bytes = 0;
  for (const auto& by_encoding : wire_) {
    for (const auto& header : by_encoding) bytes += header.size();
  }
  return bytes;
}

AnswerCache::AnswerCache(std::size_t max_bytes, VersionSource version, ChangeCheck unchanged)
    : max_bytes_(max_bytes), version_(std::move(version)), unchanged_(std::move(unchanged)) {}

bool AnswerCache::unchanged(const Version& since, const Tags& tags, const Version& current) const {
  if (since == current) return true;
  return unchanged_ && unchanged_(since, tags);
}

AnswerPtr AnswerCache::find(const std::string& key, const Version& current) {
  common::MutexLock lock(mutex_);
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  auto entry = it->second;
  // Checked once per version: between writes a hit costs no look-up of
  // its tags.
  if (entry->checked != current) {
    if (!unchanged(entry->version, entry->tags, current)) {
      drop(entry);  // never current again: what it read has changed
      return nullptr;
    }
    entry->checked = current;
  }
  lru_.splice(lru_.begin(), lru_, entry);
  return entry->answer;
}

std::optional<AnswerCache::Lead> AnswerCache::join(const std::string& key, const Version& version,
                                                   std::unique_ptr<Waiter> waiter, Tags tags) {
  common::MutexLock lock(mutex_);
  auto [it, fresh] = flights_.try_emplace(key);
  if (!fresh && it->second->version == version) {
    it->second->waiters.push_back(std::move(waiter));
    return std::nullopt;
  }
  // A flight at another version reads other data: this one replaces it in
  // the table, and the older finishes for its own waiters only.
  auto flight = std::make_shared<Lead::Flight>();
  flight->key = key;
  flight->version = version;
  flight->tags = std::move(tags);
  flight->waiters.push_back(std::move(waiter));
  it->second = flight;
  return Lead(this, std::move(flight));
}

std::vector<std::unique_ptr<AnswerCache::Waiter>> AnswerCache::retire(Lead::Flight& flight) {
  std::vector<std::unique_ptr<Waiter>> waiters;
  waiters.swap(flight.waiters);
  auto it = flights_.find(flight.key);
  if (it != flights_.end() && it->second.get() == &flight) flights_.erase(it);
  return waiters;
}

AnswerCache::Lead::~Lead() {
  if (!flight_) return;
  std::vector<std::unique_ptr<Waiter>> dropped;  // destroyed after the unlock
  common::MutexLock lock(cache_->mutex_);
  dropped = cache_->retire(*flight_);
}

void AnswerCache::Lead::finish(Response response, bool keep) {
  // Whatever may throw (the version source, allocations) comes before the
  // flight is taken out: a throw leaves this Lead pending, so that the
  // caller can still finish it with another answer for the waiters.
  // Kept only if nothing it read changed since the reads began: it would
  // never be served.
  keep = keep && cache_->max_bytes_ > 0 && still_current();
  std::string etag;
  if (keep && response.status >= 200 && response.status < 300) {
    etag = entity_tag(flight_->version, response);
  }
  // Kept if it fits (see store()): otherwise its copy serves this flight
  // alone, and is gzipped only for its waiters that take gzip.
  const bool kept = keep && response.body.size() <= cache_->max_bytes_ / 8;
  bool gzip = kept;
  if (!gzip) {
    common::MutexLock lock(cache_->mutex_);
    for (const auto& w : flight_->waiters) gzip = gzip || w->takes_gzip;
  }
  AnswerPtr answer = SharedAnswer::share(std::move(response), std::move(etag), gzip, kept);
  auto flight = std::move(flight_);
  std::vector<std::unique_ptr<Waiter>> waiters;
  bool trim = false;
  {
    common::MutexLock lock(cache_->mutex_);
    waiters = cache_->retire(*flight);
    if (kept && answer) {
      try {
        cache_->store(flight->key, flight->version, flight->tags, answer);
      } catch (const std::bad_alloc&) {  // not kept; the waiters are still answered
      }
    }
    trim = cache_->trim_due();
  }
  if (trim) release_free_memory();
  if (waiters.empty()) return;
  if (!answer) {
    // The leader's waiter was the first to join.
    waiters.front()->done_alone(std::move(response));
    for (auto it = std::next(waiters.begin()); it != waiters.end(); ++it) (*it)->done(nullptr);
    return;
  }
  for (auto& w : waiters) w->done(w->takes_gzip && !gzip ? nullptr : answer);
}

bool AnswerCache::Lead::still_current() const {
  auto current = cache_->version(Clock::now());
  return current && cache_->unchanged(flight_->version, flight_->tags, *current);
}

void AnswerCache::store(const std::string& key, const Version& version, Tags tags,
                        AnswerPtr answer) {
  const auto& res = answer->response();
  std::size_t bytes = kEntryOverhead + 2 * key.size() + res.body.size() + res.content_type.size() +
                      answer->etag().size();
  for (const auto& [name, value] : res.headers) bytes += name.size() + value.size();
  bytes += answer->wire_bytes();
  for (const auto& tag : tags) bytes += tag.size() + sizeof tag;
  bytes += answer->gzipped_etag().size() + answer->brotli_etag().size();
  for (const auto* packed : {&answer->gzipped(), &answer->brotli()}) {
    if (!*packed) continue;
    bytes += (*packed)->body.size();
    for (const auto& [name, value] : (*packed)->headers) bytes += name.size() + value.size();
  }
  // One answer may take an eighth of the room, so that a few large ones
  // cannot push out everything else.
  if (bytes > max_bytes_ / 8) return;
  if (auto it = index_.find(key); it != index_.end()) drop(it->second);
  while (!lru_.empty() && (bytes_ + bytes > max_bytes_ || lru_.size() >= kMaxEntries)) {
    drop(std::prev(lru_.end()));
  }
  lru_.push_front(Entry{key, version, std::move(tags), std::move(answer), bytes, version});
  index_.emplace(lru_.front().key, lru_.begin());
  bytes_ += bytes;
}

void AnswerCache::drop(std::list<Entry>::iterator it) {
  index_.erase(it->key);
  bytes_ -= it->bytes;
  dropped_since_trim_ += it->bytes;
  lru_.erase(it);
}

bool AnswerCache::trim_due() {
  if (dropped_since_trim_ < std::max(max_bytes_ / 4, kMinTrimBytes)) return false;
  dropped_since_trim_ = 0;
  return true;
}

std::size_t AnswerCache::bytes() const {
  common::MutexLock lock(mutex_);
  return bytes_;
}

std::size_t AnswerCache::entries() const {
  common::MutexLock lock(mutex_);
  return lru_.size();
}

std::string entity_tag(const AnswerCache::Version& version, const Response& response) {
  // FNV-1a over what a client sees (status, type and body), taken eight
  // bytes a step, each step a bijection of the hash so far: a byte at a
  // time took 7 ms on a 5 MB page, which an answer too large to keep pays
  // on every flight. A client holding a tag made otherwise gets the whole
  // answer once: a 304 needs the tag of the answer as it is now.
  std::uint64_t hash = 14695981039346656037ull;
  auto step = [&](std::uint64_t word) {
    hash = (hash ^ word) * 1099511628211ull;
    hash ^= hash >> 32;
  };
  auto mix = [&](std::string_view bytes) {
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      step(word);
    }
    for (; i < bytes.size(); ++i) step(static_cast<unsigned char>(bytes[i]));
  };
  mix(std::to_string(response.status));
  mix("\n");
  mix(response.content_type);
  mix("\n");
  mix(response.body);
  char tag[64];
  std::snprintf(tag, sizeof tag, "\"%" PRIx64 ".%016" PRIx64 "\"", version, hash);
  return tag;
}

bool none_match_names(std::string_view header, std::string_view etag) {
  auto opaque = [](std::string_view tag) {
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    return tag;
  };
  while (!header.empty()) {
    auto comma = header.find(',');
    auto item = trim_ows(header.substr(0, comma));
    if (item == "*" || (!item.empty() && opaque(item) == opaque(etag))) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace http
