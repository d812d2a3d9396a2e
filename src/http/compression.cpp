#include "http/compression.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>

#include "http/ascii.h"

namespace http {

namespace {

// A q-value's weight in millionths: "0", "0.", "0.0" ... are 0, anything
// from '1' on is the most. Digits beyond the sixth count as one more
// millionth, so that "0.0000001" still allows the coding.
long q_weight(std::string_view q) {
  q = trim_ows(q);
  if (q.empty()) return 0;
  if (q[0] != '0') return q[0] == '1' ? 1'000'000 : 0;
  long weight = 0;
  long scale = 100'000;
  for (char c : q.substr(1)) {
    if (c == '.') continue;
    if (c < '0' || c > '9') break;
    if (scale > 0) {
      weight += (c - '0') * scale;
      scale /= 10;
    } else if (c != '0') {
      return weight + 1;
    }
  }
  return weight;
}

// The weights an Accept-Encoding value gives gzip and brotli, by name or
// by "*" (the named coding taking precedence).
struct Weights {
  long gzip = 0;
  long br = 0;
};
Weights weights_of(std::string_view header) {
  std::optional<long> gzip;
  std::optional<long> br;
  std::optional<long> any;
  while (!header.empty()) {
    auto comma = header.find(',');
    auto item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    auto semi = item.find(';');
    auto coding = trim_ows(item.substr(0, semi));
    long weight = 1'000'000;
    while (semi != std::string_view::npos) {
      item.remove_prefix(semi + 1);
      semi = item.find(';');
      auto param = trim_ows(item.substr(0, semi));
      if (param.size() >= 2 && ascii_lower(param[0]) == 'q' && param[1] == '=') {
        weight = q_weight(param.substr(2));
      }
    }
    if (iequals(coding, "gzip") || iequals(coding, "x-gzip")) {
      gzip = std::max(gzip.value_or(0), weight);
    } else if (iequals(coding, "br")) {
      br = std::max(br.value_or(0), weight);
    } else if (coding == "*") {
      any = weight;
    }
  }
  return {gzip.value_or(any.value_or(0)), br.value_or(any.value_or(0))};
}

}  // namespace

AcceptedCodings accepted_codings(std::string_view header) {
  const auto w = weights_of(header);
  return {.gzip = w.gzip > 0, .brotli_first = w.br > 0 && w.br >= w.gzip};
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

std::optional<std::string> brotli(std::string_view bytes) {
  // Quality 5: about zlib's default level in time; 9 saved some 3% more
  // for ten times the time, 11 some 10 to 13% more for over a hundred.
  constexpr int kQuality = 5;
  std::size_t length = BrotliEncoderMaxCompressedSize(bytes.size());
  if (length == 0) return std::nullopt;
  std::string out(length, '\0');
  if (!BrotliEncoderCompress(kQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &length,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  // Of its exact length, as for gzip.
  return std::string(out.data(), length);
}

void compress(Response& res, Effort effort, Coding coding) {
  if (!compressible(res)) return;
  auto packed = coding == Coding::kBrotli ? brotli(res.body) : gzip(res.body, effort);
  if (!packed) return;
  res.body = std::move(*packed);
  res.headers.add("Content-Encoding", coding == Coding::kBrotli ? "br" : "gzip");
  res.headers.add("Vary", "Accept-Encoding");
}

}  // namespace http
