/*
 * Reads one file into memory, prepares its gzip form and entity tags once, and afterwards answers
 * requests from those strings alone. load() fills the object and hands it out as const, so
 * answer() needs no lock, and an empty error_ is the sign that the contents are usable. answer()
 * picks a form first, because the tag, the caching fields and the 304 decision all depend on it,
 * and the body comes last.
 */
#include "main/chart_library.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "http/answer_cache.h"
#include "http/ascii.h"

namespace app {

namespace {

constexpr const char* kImmutable = "public, max-age=31536000, immutable";

// The gzip form of `bytes`, or empty when zlib fails.
std::string gzip(const std::string& bytes) {
  z_stream z{};
  // 15 window bits, +16 for the gzip wrapper.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    return {};
  }
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH has room to end
  // the stream. The string is cut to total_out afterwards.
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Any other status means the stream is incomplete. The empty result makes answer() fall back to
  // the plain form.
  return status == Z_STREAM_END ? out : std::string();
}

}  // namespace

std::string content_tag(std::string_view bytes, std::string_view suffix) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  // The opening quote, 16 hex digits and the terminator take 18 of the 24 bytes. The suffix goes
  // in before the closing quote, as in "0123456789abcdef-gzip".
  char text[24];
  std::snprintf(text, sizeof text, "\"%016llx", static_cast<unsigned long long>(hash));
  std::string tag(text);
  tag.append(suffix);
  tag.push_back('"');
  return tag;
}

void mark_immutable(http::Response& res, const std::string& tag) {
  res.headers.add("Cache-Control", kImmutable);
  res.headers.add("ETag", tag);
}

bool answer_not_modified(const http::Request& req, const std::string& tag, http::Response& res) {
  if (req.if_none_match.empty() || !http::none_match_names(req.if_none_match, tag)) return false;
  // A new response drops the body and type of `res` and keeps the fields added so far, so callers
  // add what both answers share before calling this.
  http::Response not_modified = http::empty(304);
  for (const auto& [name, value] : res.headers) not_modified.headers.add(name, value);
  res = std::move(not_modified);
  return true;
}

// The flags are gathered over the whole list, so order does not matter: "gzip;q=0, *" sets refused
// and by_star and gives false, while "*;q=0.5" gives true.
bool accepts_gzip(std::string_view header) {
  bool by_name = false;
  bool by_star = false;
  bool refused = false;
  while (!header.empty()) {
    const auto comma = header.find(',');
    std::string_view item = http::trim_ows(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const auto semicolon = item.find(';');
    const std::string_view coding = http::trim_ows(item.substr(0, semicolon));
    bool weighted_zero = false;
    if (semicolon != std::string_view::npos) {
      std::string_view params = http::trim_ows(item.substr(semicolon + 1));
      if (params.size() >= 2 && (params[0] == 'q' || params[0] == 'Q')) {
        std::string_view q = http::trim_ows(params.substr(params.find('=') + 1));
        // A weight made only of zeros and dots is zero: "0.000" refuses, "0.001" does not.
        weighted_zero = !q.empty() && q.find_first_not_of("0.") == std::string_view::npos;
      }
    }
    if (http::iequals(coding, "gzip") || http::iequals(coding, "x-gzip")) {
      (weighted_zero ? refused : by_name) = true;
    } else if (coding == "*" && !weighted_zero) {
      by_star = true;
    }
  }
  return by_name || (by_star && !refused);
}

std::shared_ptr<const ChartLibrary> ChartLibrary::load(const std::string& path) {
  auto library = std::make_shared<ChartLibrary>();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    library->error_ = path + ": " + std::strerror(errno);
    return library;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  library->plain_ = std::move(bytes).str();
  if (library->plain_.empty()) {
    library->error_ = path + ": empty or unreadable";
    return library;
  }
  library->gzip_ = gzip(library->plain_);
  library->plain_tag_ = content_tag(library->plain_);
  // Both tags hash the plain bytes, so only the suffix keeps the two forms apart in a cache.
  library->gzip_tag_ = content_tag(library->plain_, "-gzip");
  return library;
}

http::Response ChartLibrary::answer(const http::Request& req) const {
  if (!available()) return http::text(404, "Chart library not installed on this server");
  const bool compressed = !gzip_.empty() && accepts_gzip(req.accept_encoding);
  const std::string& tag = compressed ? gzip_tag_ : plain_tag_;
  http::Response res{200, "text/javascript; charset=utf-8", "", {}};
  mark_immutable(res, tag);
  res.headers.add("Vary", "Accept-Encoding");
  if (answer_not_modified(req, tag, res)) return res;
  if (compressed) res.headers.add("Content-Encoding", "gzip");
  res.body = compressed ? gzip_ : plain_;
  return res;
}

}  // namespace app
