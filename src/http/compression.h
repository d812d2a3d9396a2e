// gzip and brotli for answers (RFC 9110, 8.4.1.3; RFC 7932): which
// clients take them and the compressed bytes. Answers under kMinBytes go
// out as they are, since the frame and the work cost more than the bytes
// saved. Thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "http/response.h"

namespace http {

inline constexpr std::size_t kMinCompressedBytes = 1024;

// What an Accept-Encoding value allows, read once.
struct AcceptedCodings {
  // gzip: "gzip" (or "x-gzip") or "*" with a q-value above 0, the named
  // coding taking precedence over "*". An absent or empty header allows
  // nothing but identity.
  bool gzip = false;
  // brotli ("br", or "*") with a q-value above 0 and at least gzip's: then
  // a brotli copy, where there is one, is the one to send.
  bool brotli_first = false;
};
AcceptedCodings accepted_codings(std::string_view accept_encoding);

// Whether `res` is worth compressing: at least kMinCompressedBytes of body
// that carries no Content-Encoding of its own.
bool compressible(const Response& res);

// How hard to try: an answer compressed once and kept is worth zlib's
// default level; one compressed for a single request, its fastest.
enum class Effort { kKept, kOnce };

// `bytes` as one gzip member; none if zlib fails (out of memory).
std::optional<std::string> gzip(std::string_view bytes, Effort effort = Effort::kKept);

// `bytes` as one brotli stream, at a quality that costs about what zlib's
// default level does (some 10 to 15% fewer bytes than gzip -9 on the large
// pages); none if the encoder fails.
std::optional<std::string> brotli(std::string_view bytes);

enum class Coding { kGzip, kBrotli };

// `res` compressed in place, with Content-Encoding and Vary, when it is
// compressible; otherwise left as it was. Brotli ignores `effort`.
void compress(Response& res, Effort effort = Effort::kKept, Coding coding = Coding::kGzip);

}  // namespace http
