// GET /chart?c={description}&w={width}&h={height}&bkg={colour}: the chart
// image service inside the server, for the daily e-mail's images (see
// chart/). The same address always gives the same picture, so drawn
// images are kept (bounded, least recently used dropped first) and sent
// with an entity tag and a long cache lifetime.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/thread_annotations.h"
#include "http/request.h"
#include "http/response.h"

namespace app {

// Drawn images by the query that asked for them, and the drawings under
// way: one per query at a time (others asking for it wait for it), and at
// most kMaxDrawings at once (drawing or waiting for chart::draw_png, which
// draws one at a time), fewer than the threads of the drawing lane, so
// that the requests beyond them are refused at once. Thread-safe.
class ChartImages {
 public:
  struct Image {
    std::string png;
    std::string tag;
  };
  using ImagePtr = std::shared_ptr<const Image>;

  // Dozens of e-mail charts of some 20 KB each.
  static constexpr std::size_t kDefaultMaxBytes = 4 * 1024 * 1024;
  static constexpr std::size_t kMaxEntries = 1024;
  // A quarter of the pages' workers (http::Workers): the largest image
  // takes about a second, the e-mail's a few milliseconds.
  static constexpr std::size_t kMaxDrawings = 4;
  // How long a request waits for another's drawing of the same image.
  static constexpr std::chrono::seconds kMaxWait{10};

  explicit ChartImages(std::size_t max_bytes = kDefaultMaxBytes) : max_bytes_(max_bytes) {}

  // Null when `key` is not kept.
  ImagePtr find(const std::string& key) EXCLUDES(mutex_);
  // Keeps `image` under `key`, dropping the least recently used beyond
  // the bounds; an image larger than the whole room is not kept.
  void keep(const std::string& key, ImagePtr image) EXCLUDES(mutex_);
  std::size_t bytes() const EXCLUDES(mutex_);

  // The turn of a request for `key`: the kept image (once another request
  // has drawn it, after waiting for that), else kDraw: the caller draws it
  // and must call drawn(); else kBusy: kMaxDrawings are under way (or the
  // wait ran out).
  enum class Turn { kKept, kDraw, kBusy };
  struct Claim {
    Turn turn;
    ImagePtr image;  // kKept only
  };
  Claim claim(const std::string& key) EXCLUDES(mutex_);
  // Ends the caller's drawing of `key`, keeping `image` unless null (the
  // drawing failed), and wakes the requests waiting for it.
  void drawn(const std::string& key, ImagePtr image) EXCLUDES(mutex_);

 private:
  struct Entry {
    std::string key;
    ImagePtr image;
  };
  static std::size_t cost(const Entry& e) { return e.key.size() + e.image->png.size(); }
  ImagePtr find_locked(const std::string& key) REQUIRES(mutex_);
  void keep_locked(Entry entry, std::size_t size) REQUIRES(mutex_);

  const std::size_t max_bytes_;
  mutable common::Mutex mutex_;
  std::list<Entry> lru_ GUARDED_BY(mutex_);  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_ GUARDED_BY(mutex_);
  std::size_t bytes_ GUARDED_BY(mutex_) = 0;
  std::unordered_set<std::string> drawing_ GUARDED_BY(mutex_);
  common::CondVar drawn_;  // a drawing ended
};

// The answer to a /chart request: the PNG (from `images` or drawn and
// kept there), 304 when If-None-Match names its tag, 400 with a short
// plain-text reason for a query that asks for no drawable chart, or 503
// with Retry-After while `images` has no turn to draw it. Draws on the
// calling thread: run it on a worker lane.
http::Response chart_image(ChartImages& images, const http::Request& req);

}  // namespace app
