// The route table: patterns matched segment by segment, then the method.
//
// Unknown path: 404 with an empty body. Known path, other method: 405 with
// an Allow header. HEAD runs the GET handler; the connection drops the body.
// Where a literal segment and ":id" both match ("/players/new" and
// "/players/:id"), the literal wins, whatever the order of registration.
//
// A handler is a plain function of the request that returns its answer.
// Its lane says where the server runs it, so that nothing slow ever runs on
// the threads that read and write the sockets:
//   Lane::kDatabase  (the default) a bounded pool of worker threads, for
//                   handlers that read the database;
//   Lane::kWrite     a few threads of their own for handlers that change
//                   data: they wait for the writer turn there, so that
//                   however many writers wait, none holds a reader's thread;
//   Lane::kBlocking  a small pool of its own, for handlers that block on the
//                   outside world for seconds (an SMTP batch), so that they
//                   delay neither the I/O threads nor the database workers;
//   Lane::kDrawing   a few threads of their own for handlers that compute
//                   for long without the database (an image), so that the
//                   database workers, one per connection, are all free for
//                   pages;
//   Lane::kIo        the connection's I/O thread itself, only for handlers
//                   that touch no database and never block (a static form).
//
// Each lane's queue is bounded; a request that finds no room is answered
// 503 with Retry-After at once, or, when its route names a `when_busy`
// handler, that handler answers it instead, run on the database lane (a
// mail route reports the send as failed rather than queueing it).
//
// A GET route may name a cache key: a function of the request giving the
// text under which its answer is kept in the server's AnswerCache (no value:
// not kept). Equal keys must mean equal answers for equal data; a key made
// of several parts joins them with '\n', which no request target holds (a
// per-request variant, such as a login state, is one more part).
//
// A route may take a longer body than kMaxBodyBytes, and may have it
// written to an anonymous file as it arrives (Request::body_file) rather
// than held in memory (take_body): the limit is known from the header on,
// so a longer body is refused with 413 before it is read.
// A kept route may also name its tags: what its answer read (see
// AnswerCache), so that a write elsewhere leaves it kept. A route without
// tags depends on every write.
//
// A host check, when set, comes before everything: a request whose Host it
// refuses is answered 400 whatever its path, before any route, handler or
// kept answer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "http/request.h"
#include "http/response.h"

namespace http {

using Handler = std::function<Response(const Request&)>;
using CacheKey = std::function<std::optional<std::string>(const Request&)>;
using CacheTags = std::function<std::vector<std::string>(const Request&)>;

// How a GET route's answer is kept: its key and, optionally, its tags.
struct CacheRule {
  CacheRule() = default;
  // A key alone: the answer depends on everything.
  template <class F, class = std::enable_if_t<std::is_constructible_v<CacheKey, F> &&
                                              !std::is_same_v<std::remove_cvref_t<F>, CacheRule>>>
  CacheRule(F&& k) : key(std::forward<F>(k)) {}
  CacheRule(CacheKey k, CacheTags t) : key(std::move(k)), tags(std::move(t)) {}
  CacheKey key;
  CacheTags tags;
};
// Whether a Host header names this server.
using HostCheck = std::function<bool(std::string_view host)>;

inline constexpr const char* kHostRefusal = "Host not allowed";

enum class Lane { kDatabase, kWrite, kBlocking, kIo, kDrawing };

// How a route takes its request body.
struct BodyRule {
  std::size_t max_bytes = kMaxBodyBytes;
  bool to_file = false;
  std::string directory{};  // of the file; empty: TMPDIR, else /tmp
};

class Router {
 public:
  // `pattern` is an absolute path whose segments are literals or ":id".
  void add(std::string_view method, std::string_view pattern, Handler handler,
           Lane lane = Lane::kDatabase, CacheRule cache = {}, Handler when_busy = {});

  // What a request resolves to: a handler with its lane and the raw text of
  // the ":id" segments, or (handler null) the router's own 404/405 answer.
  struct Match {
    const Handler* handler = nullptr;
    Lane lane = Lane::kDatabase;
    const CacheKey* cache_key = nullptr;    // null: the answer is not kept
    const CacheTags* cache_tags = nullptr;  // null: it depends on everything
    const Handler* when_busy = nullptr;     // null: a full lane answers 503
    std::vector<std::string> params;
    Response answer;
  };
  Match resolve(std::string_view method, std::string_view path) const;

  // Sets the body rule of a route added before, for `method` on exactly
  // `pattern`; throws when there is none.
  void take_body(std::string_view method, std::string_view pattern, BodyRule rule);
  // The rule of the route a request resolves to (the default for none).
  const BodyRule& body_rule(std::string_view method, std::string_view path) const;
  // The largest body any route takes: the parser's limit until the route is known.
  std::size_t largest_body() const { return largest_body_; }

  // Set once, before serving; without one every Host is taken.
  void check_hosts(HostCheck allowed) { host_check_ = std::move(allowed); }
  // The 400 answer for a request to `host`, or none when it may go on.
  std::optional<Response> refuse_host(std::string_view host) const;

 private:
  struct Method {
    std::string name;
    Handler handler;
    Lane lane;
    CacheKey cache_key;
    CacheTags cache_tags;
    Handler when_busy;
    BodyRule body;
  };
  struct Route {
    std::vector<std::string> segments;
    std::vector<Method> methods;
  };
  std::vector<Route> routes_;
  HostCheck host_check_;
  BodyRule default_body_;
  std::size_t largest_body_ = kMaxBodyBytes;
};

}  // namespace http
