/*
 * Answers chart requests with PNG images, drawing each one at most once at a time and keeping
 * recent results in memory. chart_image() looks the raw query up first, and only on a miss decodes
 * and validates it, claims the key, draws and publishes the image. The kept images, their byte
 * total and the set of keys being drawn share one mutex, which is not held while drawing. Each
 * claim that returns kDraw must be followed by drawn() for the same key, or later requests for it
 * would wait in vain.
 */
#include "main/chart_images.h"

#include <optional>
#include <tuple>
#include <vector>

#include "chart/colour.h"
#include "chart/description.h"
#include "chart/draw.h"
#include "http/decode.h"
#include "main/chart_library.h"

namespace app {

namespace {

// The optional fields stay text, so that a missing one can take its default while a malformed one
// gets its own error message in chart_image().
struct ChartQuery {
  std::string c;
  std::optional<std::string> w;
  std::optional<std::string> h;
  std::optional<std::string> bkg;
  static constexpr auto fields() {
    return std::tuple{http::field("c", &ChartQuery::c), http::field("w", &ChartQuery::w),
                      http::field("h", &ChartQuery::h), http::field("bkg", &ChartQuery::bkg)};
  }
};

// The image service's usual size when the address names none.
constexpr int kDefaultWidth = 500;
constexpr int kDefaultHeight = 300;

// An empty result means the text was given but is not a number from 1 to chart::kMaxSide; a
// missing parameter yields the fallback instead.
std::optional<int> side(const std::optional<std::string>& text, int fallback) {
  if (!text) return fallback;
  auto value = http::parse_int32(*text);
  if (!value || *value < 1 || *value > chart::kMaxSide) return std::nullopt;
  return *value;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The query's parameters, percent-decoded ("+" is a space). Unlike a form,
// the characters that a chart description leaves as they are ({ } [ ] and
// others outside the URL grammar, as browsers and mail readers send them)
// are taken.
std::optional<std::vector<http::Param>> chart_params(std::string_view query) {
  std::vector<http::Param> params;
  auto decode = [](std::string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '+') {
        out += ' ';
      } else if (text[i] != '%') {
        out += text[i];
      } else if (i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                 hex_value(text[i + 2]) >= 0) {
        // For "%7B" this gives 7 * 16 + 11 = 123, the character "{". A "%" without two hex digits
        // after it makes the whole query invalid.
        out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
        i += 2;
      } else {
        return false;
      }
    }
    return true;
  };
  while (!query.empty()) {
    // The query is split before anything is decoded, so an encoded "%26" or "%3D" inside a value
    // does not act as a separator.
    const auto amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    const auto eq = part.find('=');
    http::Param p;
    if (!decode(part.substr(0, eq), p.key)) return std::nullopt;
    if (eq != std::string_view::npos && !decode(part.substr(eq + 1), p.value)) return std::nullopt;
    params.push_back(std::move(p));
  }
  return params;
}

http::Response bad_request(std::string why) { return http::text(400, std::move(why)); }

http::Response png_answer(const http::Request& req, const ChartImages::Image& image) {
  http::Response res{200, "image/png", "", {}};
  // The headers are set before the check below, so an answer without a body carries them as well;
  // the image bytes are copied only when they are to be sent.
  mark_immutable(res, image.tag);
  if (answer_not_modified(req, image.tag, res)) return res;
  res.body = image.png;
  return res;
}

}  // namespace

// The caller must hold mutex_, since even a lookup changes the order of lru_.
ChartImages::ImagePtr ChartImages::find_locked(const std::string& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  // Moves the entry to the front as the most recently used. splice() keeps iterators valid, so
  // index_ needs no update.
  lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->image;
}

ChartImages::ImagePtr ChartImages::find(const std::string& key) {
  common::MutexLock lock(mutex_);
  return find_locked(key);
}

// The caller holds mutex_ and has checked that `size` fits max_bytes_; a larger one would empty
// the whole cache and still be added. A key already present is left as it is, so its bytes are not
// counted twice.
void ChartImages::keep_locked(Entry entry, std::size_t size) {
  if (index_.contains(entry.key)) return;
  // Drops the least recently used entries until both bounds hold: with a limit of 100, 90 in use
  // and a new size of 30, entries go until at most 70 remain.
  while (!lru_.empty() && (bytes_ + size > max_bytes_ || lru_.size() >= kMaxEntries)) {
    bytes_ -= cost(lru_.back());
    // The index entry goes first, because its key is read from the list node that pop_back()
    // destroys.
    index_.erase(lru_.back().key);
    lru_.pop_back();
  }
  lru_.push_front(std::move(entry));
  index_.emplace(lru_.front().key, lru_.begin());
  bytes_ += size;
}

void ChartImages::keep(const std::string& key, ImagePtr image) {
  Entry entry{key, std::move(image)};
  const std::size_t size = cost(entry);
  if (size > max_bytes_) return;
  common::MutexLock lock(mutex_);
  keep_locked(std::move(entry), size);
}

ChartImages::Claim ChartImages::claim(const std::string& key) {
  // The deadline is fixed once, so wake-ups caused by other keys do not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + kMaxWait;
  common::MutexLock lock(mutex_);
  for (;;) {
    // Looked up again after each wake-up. If the other request's drawing failed or was too large
    // to keep, the key is in neither place, and this request goes on to claim the drawing itself.
    if (auto image = find_locked(key)) return {Turn::kKept, std::move(image)};
    if (!drawing_.contains(key)) break;
    // After a timeout the key is checked once more, so a drawing that finished at the last moment
    // is still used.
    if (!drawn_.wait_until(mutex_, deadline) && drawing_.contains(key)) {
      return {Turn::kBusy, nullptr};
    }
  }
  // Only drawings in progress count here, not the requests waiting for them. A new key beyond the
  // limit is turned away at once.
  if (drawing_.size() >= kMaxDrawings) return {Turn::kBusy, nullptr};
  drawing_.insert(key);
  return {Turn::kDraw, nullptr};
}

// A null image reports a failed drawing: the key is released and nothing is kept. Releasing the
// key and keeping the image happen under one lock, so a waiter cannot see the first without the
// second.
void ChartImages::drawn(const std::string& key, ImagePtr image) {
  {
    common::MutexLock lock(mutex_);
    drawing_.erase(key);
    if (image) {
      Entry entry{key, std::move(image)};
      const std::size_t size = cost(entry);
      if (size <= max_bytes_) keep_locked(std::move(entry), size);
    }
  }
  // Waiters for all keys share this one condition, so waking a single one could pick a request for
  // another key.
  drawn_.notify_all();
}

std::size_t ChartImages::bytes() const {
  common::MutexLock lock(mutex_);
  return bytes_;
}

http::Response chart_image(ChartImages& images, const http::Request& req) {
  const std::string key(req.query());
  // A hit skips the parsing, since only queries that passed every check were ever kept. The key is
  // the undecoded text, so the same parameters in another order are drawn and kept separately.
  if (auto kept = images.find(key)) return png_answer(req, *kept);

  auto params = chart_params(req.query());
  if (!params) return bad_request("Bad query: invalid percent-encoding");
  auto query = http::decode_record<ChartQuery>(*params);
  if (!query) return bad_request("Bad query: " + query.error());
  const auto width = side(query->w, kDefaultWidth);
  const auto height = side(query->h, kDefaultHeight);
  if (!width || !height) {
    return bad_request("w and h must be whole numbers from 1 to " +
                       std::to_string(chart::kMaxSide));
  }
  const auto background = chart::parse_colour(query->bkg.value_or("transparent"));
  if (!background) return bad_request("unknown colour in bkg");
  auto description = chart::decode_description(query->c);
  if (!description) return bad_request(description.error());

  // Claimed only after all validation, so a bad query never takes up one of the drawing places.
  auto claim = images.claim(key);
  if (claim.turn == ChartImages::Turn::kKept) return png_answer(req, *claim.image);
  if (claim.turn == ChartImages::Turn::kBusy) {
    http::Response busy = http::text(503, "Busy drawing charts, try again shortly");
    busy.headers.add("Retry-After", "1");
    return busy;
  }
  // The turn ends however the drawing does, so that no request waits on it.
  struct Turn {
    ChartImages& images;
    const std::string& key;
    ChartImages::ImagePtr image;
    ~Turn() { images.drawn(key, std::move(image)); }
  } turn{images, key, nullptr};
  auto png = chart::draw_png(*description, *width, *height, *background);
  // This return leaves turn.image null, so the destructor frees the key without keeping anything.
  if (!png) return http::text(500, "Chart not drawn: " + png.error());
  // The tag has to be computed before the bytes are moved into the image below.
  std::string tag = content_tag(*png);
  turn.image = std::make_shared<const ChartImages::Image>(
      ChartImages::Image{std::move(*png), std::move(tag)});
  auto image = turn.image;
  return png_answer(req, *image);
}

}  // namespace app
