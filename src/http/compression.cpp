#include "http/compression.h"

#include <zlib.h>

#include "http/ascii.h"

namespace http {

namespace {

// A q-value's weight is above 0: "0", "0.", "0.0" ... "0.000" are 0.
bool positive_q(std::string_view q) {
  q = trim_ows(q);
  if (q.empty()) return false;
  if (q[0] != '0') return q[0] == '1';
  for (char c : q.substr(1)) {
    if (c != '.' && c != '0') return c >= '1' && c <= '9';
  }
  return false;
}

}  // namespace

bool accepts_gzip(std::string_view header) {
  std::optional<bool> named;
  std::optional<bool> any;
  while (!header.empty()) {
    auto comma = header.find(',');
    auto item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    auto semi = item.find(';');
    auto coding = trim_ows(item.substr(0, semi));
    bool allowed = true;
    while (semi != std::string_view::npos) {
      item.remove_prefix(semi + 1);
      semi = item.find(';');
      auto param = trim_ows(item.substr(0, semi));
      if (param.size() >= 2 && ascii_lower(param[0]) == 'q' && param[1] == '=') {
        allowed = positive_q(param.substr(2));
      }
    }
    if (iequals(coding, "gzip") || iequals(coding, "x-gzip")) {
      named = named.value_or(false) || allowed;
    } else if (coding == "*") {
      any = allowed;
    }
  }
  if (named) return *named;
  return any.value_or(false);
}

bool compressible(const Response& res) {
  return res.body.size() >= kMinCompressedBytes && !has_header(res, "Content-Encoding");
}

std::optional<std::string> gzip(std::string_view bytes, Effort effort) {
  z_stream z{};
  const int level = effort == Effort::kKept ? Z_DEFAULT_COMPRESSION : Z_BEST_SPEED;
  // 15 + 16: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  const auto length = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  // A copy of the exact length: the buffer was sized for the worst case
  // (about the plain size), and a kept answer would hold all of it while
  // the cache counts only the compressed bytes.
  return std::string(out.data(), length);
}

void compress(Response& res, Effort effort) {
  if (!compressible(res)) return;
  auto packed = gzip(res.body, effort);
  if (!packed) return;
  res.body = std::move(*packed);
  res.headers.add("Content-Encoding", "gzip");
  res.headers.add("Vary", "Accept-Encoding");
}

}  // namespace http
