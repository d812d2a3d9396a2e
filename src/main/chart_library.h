// The chart library that this server hands out at /npm/chart.js (for a
// club without internet): one file read whole at start, compressed once,
// and answered from memory with a long cache lifetime and an entity tag
// per form. Immutable once loaded; thread-safe.
#pragma once

#include <memory>
#include <string>

#include "http/request.h"
#include "http/response.h"

namespace app {

inline constexpr const char* kChartLibraryPath = "/npm/chart.js";

class ChartLibrary {
 public:
  // The file at `path`; when it cannot be read the library is unavailable,
  // with the reason.
  static std::shared_ptr<const ChartLibrary> load(const std::string& path);

  bool available() const { return error_.empty(); }
  // Why it is unavailable, naming the file; empty when available.
  const std::string& error() const { return error_; }

  // 200 with the file (gzip-compressed when Accept-Encoding takes gzip),
  // 304 when If-None-Match names that form's tag, 404 when unavailable.
  http::Response answer(const http::Request& req) const;

 private:
  std::string plain_;
  std::string gzip_;  // empty when compression failed
  std::string plain_tag_;
  std::string gzip_tag_;
  std::string error_;
};

// Whether an Accept-Encoding value takes gzip: named (or "*") with a
// non-zero weight and not refused by name.
bool accepts_gzip(std::string_view accept_encoding);

// A strong entity tag for bytes that never change under their address.
std::string content_tag(std::string_view bytes, std::string_view suffix = {});

// The fields of an answer that never changes under its address.
void mark_immutable(http::Response& res, const std::string& tag);

// 304 for `req` when its If-None-Match names `tag`; `res` carries the
// fields a 304 repeats.
bool answer_not_modified(const http::Request& req, const std::string& tag, http::Response& res);

}  // namespace app
