// A request target through the router's path split, the path id and the
// query extractor: every outcome is an answer, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "http/extract.h"
#include "http/router.h"
#include "support/dispatch.h"

namespace {

// An empty number field counts as absent: "p1=&p2=3" leaves p1 empty and sets p2 to 3. The date
// has no such decoder.
struct Query {
  std::optional<std::string> date;
  std::optional<std::int64_t> p1, p2;
  static constexpr auto fields() {
    return std::tuple{http::field("date", &Query::date),
                      http::field("p1", &Query::p1, &http::empty_string_as_none),
                      http::field("p2", &Query::p2, &http::empty_string_as_none)};
  }
};

const http::Router& router() {
  // Built on the first call and then shared by all runs, so an input cannot change the routes seen
  // by the next.
  static const http::Router r = [] {
    http::Router r;
    // A refused id becomes the error response itself, so malformed ids are ordinary outcomes here.
    auto id = [](const http::Request& req) {
      auto v = http::path_id(req);
      return v ? http::text(200, std::to_string(*v)) : v.error();
    };
    r.add("GET", "/players/:id", id);
    // This path also fits the pattern "/players/:id" added before it, so the router has to choose
    // between a fixed and a variable segment.
    r.add("GET", "/players/new", [](const http::Request&) { return http::html("form"); });
    r.add("POST", "/matches/:id/delete", id);
    r.add("GET", "/balance", [](const http::Request& req) {
      auto q = http::query<Query>(req);
      return q ? http::html("ok") : q.error();
    });
    return r;
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  http::Request req;
  req.method = size > 0 && (data[0] & 1) ? "POST" : "GET";
  req.target.assign(reinterpret_cast<const char*>(data), size);
  auto res = testing_support::dispatch(router(), req);
  // Any other status aborts, which libFuzzer reports as a crash together with the input.
  if (res.status != 200 && res.status != 400 && res.status != 404 && res.status != 405) {
    std::abort();
  }
  return 0;
}
