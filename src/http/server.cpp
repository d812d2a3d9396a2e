#include "http/server.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/thread_annotations.h"
#include "http/answer_cache.h"
#include "http/ascii.h"
#include "http/body_file.h"
#include "http/browser_headers.h"
#include "http/compression.h"
#include "http/connections.h"
#include "http/request_reader.h"
#include "http/wire.h"
#include "http/worker_pool.h"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using asio::use_awaitable;
constexpr auto kTuple = asio::as_tuple(use_awaitable);

namespace {

// The one place a handler's exception becomes an answer.
void log_handler_failure(const Request& req, const char* why) noexcept {
  auto path = req.path();
  std::fprintf(stderr, "Handler failed on %s %.*s: %s\n", req.method.c_str(),
               static_cast<int>(std::min<std::size_t>(path.size(), 200)), path.data(), why);
}

Response call_handler(const Handler& handler, const Request& req) noexcept {
  try {
    return handler(req);
  } catch (const std::exception& e) {
    log_handler_failure(req, e.what());
  } catch (...) {
    log_handler_failure(req, "unknown exception");
  }
  return text(500, "Internal Server Error");
}

// Why a request gets no room: an answer at once instead of a queue.
Response refusal_503(const char* message, const char* retry_after) {
  Response res = text(503, message);
  res.headers.add("Retry-After", retry_after);
  return res;
}
Response busy_answer() { return refusal_503("Server busy, try again shortly", "1"); }

// The encoding's fields after the ones every answer carries, in the order
// a kept answer has them.
void compress_answer(Response& res) {
  if (!compressible(res)) return;
  add_browser_headers(res);
  compress(res, Effort::kOnce);
}

// A handler's run on a worker, answered back on the connection's executor;
// compressed there too when the client takes gzip.
template <class Done>
struct HandlerJob {
  const Handler* handler;
  const Request* req;
  bool gzip;
  Done done;
  void operator()() {
    Response res = call_handler(*handler, *req);
    if (gzip) compress_answer(res);
    answer(std::optional<Response>(std::move(res)));
  }
  void answer(std::optional<Response> res) {
    auto io = asio::get_associated_executor(done);
    asio::post(io, [done = std::move(done), res = std::move(res)]() mutable {
      std::move(done)(std::move(res));
    });
  }
};

// Runs the handler on a worker of `lane`; the answer comes back to the
// connection's own executor. No value when the lane has no room. The
// request lives in the suspended caller.
asio::awaitable<std::optional<Response>> run_on(WorkerPool& lane, const Handler& handler,
                                                const Request& req, bool gzip) {
  co_return co_await asio::async_initiate<decltype(use_awaitable), void(std::optional<Response>)>(
      [&lane, &handler, &req, gzip](auto done) {
        HandlerJob<decltype(done)> job{&handler, &req, gzip, std::move(done)};
        if (!lane.try_post(job)) job.answer(std::nullopt);
      },
      use_awaitable);
}

// What a kept route's request is answered with: the shared answer, or
// one made for this request alone.
struct CachedAnswer {
  AnswerPtr shared;
  std::optional<Response> own;
};

// Hands a flight's answer back to a waiting connection on its own executor.
template <class Done>
class PostingWaiter final : public AnswerCache::Waiter {
 public:
  explicit PostingWaiter(Done done) : done_(std::move(done)) {}
  void done(AnswerPtr answer) override { post(CachedAnswer{std::move(answer), std::nullopt}); }
  void done_alone(Response response) override { post(CachedAnswer{nullptr, std::move(response)}); }

 private:
  void post(CachedAnswer answer) {
    auto io = asio::get_associated_executor(done_);
    asio::post(io, [d = std::move(done_), answer = std::move(answer)]() mutable {
      std::move(d)(std::move(answer));
    });
  }
  Done done_;
};

// The leader's run of a kept route's handler. Route code (the handler,
// the key) and the cache may throw: the flight's waiters then get a 500.
struct LeadJob {
  const Handler* handler;
  const Request* req;
  const CacheKey* cache_key;
  const std::string* key;
  AnswerCache::Lead lead;

  void operator()() {
    try {
      Response res = call_handler(*handler, *req);
      add_browser_headers(res);
      // (An answer that sets a cookie is never shared: see SharedAnswer.)
      bool keep =
          res.cacheable && (res.status == 200 || res.status == 404) && (*cache_key)(*req) == *key;
      lead.finish(std::move(res), keep);  // the caller may resume (and end) from here on
    } catch (const std::exception& e) {
      fail(e.what());
    } catch (...) {
      fail("unknown exception");
    }
  }
  // Once the lead is no longer pending its waiters are answered, and the
  // request may be gone with its connection.
  void fail(const char* why) {
    if (!lead.pending()) return;
    log_handler_failure(*req, why);
    Response res = text(500, "Internal Server Error");
    add_browser_headers(res);
    lead.finish(std::move(res), false);
  }
};

// A miss of a kept route: joins the flight of its key at its data version,
// or leads one, which runs the handler on `lane` and keeps the answer when
// every statement succeeded and the key still names it afterwards (a key
// that holds a date resolved from the clock may have moved on meanwhile).
// A waiter whose leader's answer could not be shared runs the handler
// itself. The request, the key and the handler live in the suspended caller.
asio::awaitable<CachedAnswer> run_cached(WorkerPool& lane, const Handler& handler,
                                         const Request& req, AnswerCache& cache,
                                         const CacheKey& cache_key, const std::string& key,
                                         AnswerCache::Version version, AnswerCache::Tags tags,
                                         bool gzip) {
  CachedAnswer got = co_await asio::async_initiate<decltype(use_awaitable), void(CachedAnswer)>(
      [&](auto done) {
        auto waiter = std::make_unique<PostingWaiter<decltype(done)>>(std::move(done));
        waiter->takes_gzip = gzip;
        auto lead = cache.join(key, version, std::move(waiter), std::move(tags));
        if (!lead) return;
        LeadJob job{&handler, &req, &cache_key, &key, std::move(*lead)};
        if (!lane.try_post(job)) {
          Response busy = busy_answer();
          add_browser_headers(busy);
          job.lead.finish(std::move(busy), false);
        }
      },
      use_awaitable);
  if (!got.shared && !got.own) {
    auto own = co_await run_on(lane, handler, req, gzip);
    Response res = own ? std::move(*own) : busy_answer();
    add_browser_headers(res);
    got.own = std::move(res);
  }
  co_return got;
}

// An answer whose body is a file, read from its start as it is sent.
asio::awaitable<bool> write_file_answer(beast::tcp_stream& stream, const Response& res,
                                        unsigned version, bool head, bool keep_alive) {
  bhttp::response<bhttp::file_body> out{static_cast<bhttp::status>(res.status), version};
  if (!res.content_type.empty()) out.set(bhttp::field::content_type, res.content_type);
  for (auto& [name, value] : res.headers) out.insert(name, value);
  out.keep_alive(keep_alive);
  stream.expires_after(kRequestTimeout);
  int copy = ::fcntl(res.file->fd(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0 || ::lseek(copy, 0, SEEK_SET) < 0) {
    if (copy >= 0) ::close(copy);
    co_return false;
  }
  beast::file file;
  file.native_handle(copy);
  beast::error_code ec;
  out.body().reset(std::move(file), ec);
  if (ec) co_return false;
  out.prepare_payload();
  if (head) {
    bhttp::response_serializer<bhttp::file_body> sr{out};
    auto [wec, written] = co_await bhttp::async_write_header(stream, sr, kTuple);
    co_return !wec && keep_alive;
  }
  // The timeout is for a stalled client, not a long file: it restarts
  // with every piece that goes out.
  bhttp::response_serializer<bhttp::file_body> sr{out};
  while (!sr.is_done()) {
    stream.expires_after(kRequestTimeout);
    auto [wec, written] = co_await bhttp::async_write_some(stream, sr, kTuple);
    if (wec) co_return false;
  }
  co_return keep_alive;
}

// Writes `res` without copying its body (see message_for()).
asio::awaitable<bool> write_answer(beast::tcp_stream& stream, const Response& res,
                                   std::string_view etag, bool not_modified, unsigned version,
                                   bool head, bool keep_alive) {
  if (res.file && !not_modified) {
    co_return co_await write_file_answer(stream, res, version, head, keep_alive);
  }
  auto out = message_for(res, etag, not_modified, version, head, keep_alive);
  stream.expires_after(kRequestTimeout);
  auto [wec, written] = co_await bhttp::async_write(stream, out, kTuple);
  co_return !wec && keep_alive;
}

// A kept answer to an HTTP/1.1 request: its prebuilt header block and
// (but for HEAD) its body, in one write of two buffers.
asio::awaitable<bool> write_prebuilt(beast::tcp_stream& stream, std::string_view header,
                                     std::string_view body, bool keep_alive) {
  std::array<asio::const_buffer, 2> buffers{asio::buffer(header.data(), header.size()),
                                            asio::buffer(body.data(), body.size())};
  stream.expires_after(kRequestTimeout);
  auto [wec, written] = co_await asio::async_write(stream, buffers, kTuple);
  co_return !wec && keep_alive;
}

// An answer with no tag to revalidate, after the headers every answer carries.
asio::awaitable<bool> write_plain(beast::tcp_stream& stream, Response res, unsigned version,
                                  bool head, bool keep_alive) {
  add_browser_headers(res);
  co_return co_await write_answer(stream, res, {}, false, version, head, keep_alive);
}

asio::awaitable<void> refuse(beast::tcp_stream& stream, Refusal refusal) {
  add_browser_headers(refusal.answer);
  co_await write_answer(stream, refusal.answer, {}, false, 11, false, false);
  co_await drain_and_close(stream);
}

// A connection beyond the bound while every open one is busy.
asio::awaitable<void> turn_away(beast::tcp_stream stream) {
  Refusal refusal{refusal_503("Too many connections, try again shortly", "1")};
  co_await refuse(stream, std::move(refusal));
}

// Once the header is in: the route's body limit, checked against a
// declared length at once, and its body file when it takes one.
std::optional<Refusal> take_body(RequestReader& reader, const Router& router,
                                 std::shared_ptr<BodyFile>& body_file) {
  const auto& header = reader.header();
  std::string_view method(header.method_string().data(), header.method_string().size());
  std::string_view target(header.target().data(), header.target().size());
  const BodyRule& rule = router.body_rule(method, target.substr(0, target.find('?')));
  if (auto length = header[bhttp::field::content_length]; !length.empty()) {
    // The parser has checked that it is a number.
    if (std::strtoull(std::string(length).c_str(), nullptr, 10) > rule.max_bytes) {
      return read_error_answer(bhttp::error::body_limit);
    }
  }
  if (rule.to_file) {
    auto file = BodyFile::create(rule.directory);
    if (!file || !reader.body_to(**file)) {
      std::string why = file ? "no descriptor" : file.error();
      return Refusal{text(507, "The request body could not be stored: " + why)};
    }
    body_file = std::move(*file);
  }
  reader.limit_body(rule.max_bytes);
  return std::nullopt;
}

struct Lanes {
  WorkerPool& database;
  WorkerPool& write;
  WorkerPool& blocking;
  WorkerPool& drawing;
};

// What the connections' tasks share with the server; held by each task,
// since a task's frame may be destroyed with the runtime, after the server.
struct Admission {
  explicit Admission(std::size_t max_connections) : connections(max_connections) {}
  Connections connections;
  std::atomic<bool> stopping{false};
};

struct Serving {
  const Router& router;
  Lanes lanes;
  AnswerCache* cache;
  std::shared_ptr<Admission> admission;
};

// Counts a connection out when its task ends, however it ends.
struct Leaving {
  Connections& connections;
  Connection& connection;
  ~Leaving() {
    connection.open = false;
    connections.leave(connection);
  }
};

// The headers and peer address that the origin and login checks read.
void fill_trust_fields(Request& req, const bhttp::request<bhttp::string_body>& wire,
                       const std::string& client_address) {
  req.host = std::string(wire[bhttp::field::host]);
  req.origin = std::string(wire[bhttp::field::origin]);
  req.sec_fetch_site = std::string(wire["Sec-Fetch-Site"]);
  req.referer = std::string(wire[bhttp::field::referer]);
  req.cookie = std::string(wire[bhttp::field::cookie]);
  req.client_address = client_address;
  req.if_none_match = std::string(wire[bhttp::field::if_none_match]);
  req.accept_encoding = std::string(wire[bhttp::field::accept_encoding]);
  auto [first, last] = wire.equal_range("X-Forwarded-For");
  for (auto it = first; it != last; ++it) {
    if (!req.forwarded_for.empty()) req.forwarded_for += ',';
    req.forwarded_for += it->value();
  }
}

std::string peer_address(const beast::tcp_stream& stream) {
  beast::error_code ec;
  auto endpoint = stream.socket().remote_endpoint(ec);
  return ec ? std::string() : endpoint.address().to_string();
}

// The key and data version of a kept route's request, or why there is none.
struct Kept {
  std::optional<std::string> key;
  std::optional<AnswerCache::Version> data;
  std::optional<Response> failure;
};
Kept kept_under(const CacheKey& cache_key, AnswerCache& cache, const Request& req) {
  Kept kept;
  try {
    kept.key = cache_key(req);
    if (kept.key) kept.data = cache.version(req.arrived);  // before the reads begin
    return kept;
  } catch (const std::exception& e) {
    log_handler_failure(req, e.what());
  } catch (...) {
    log_handler_failure(req, "unknown exception");
  }
  kept = Kept{};
  kept.failure = text(500, "Internal Server Error");
  return kept;
}

// What a miss will read, named only when it misses; a route that names
// nothing (or whose tags throw) depends on everything.
AnswerCache::Tags tags_of(const CacheTags* cache_tags, const Request& req) noexcept {
  try {
    if (cache_tags) return (*cache_tags)(req);
  } catch (...) {
  }
  return {};
}

asio::awaitable<void> serve(std::shared_ptr<Connection> connection, Serving serving) {
  const Router& router = serving.router;
  Lanes lanes = serving.lanes;
  AnswerCache* cache = serving.cache;
  beast::tcp_stream& stream = connection->stream;
  Connections& connections = serving.admission->connections;
  const std::atomic<bool>& stopping = serving.admission->stopping;
  Leaving leaving{connections, *connection};
  const std::string client_address = peer_address(stream);
  beast::flat_buffer buffer;
  for (;;) {
    RequestReader reader(stream, buffer, router.largest_body());
    stream.expires_after(kRequestTimeout);
    // Idle until the next header is in, unless it is already buffered.
    if (buffer.size() == 0) {
      connection->idle = true;
      connections.idle(*connection);
      // A stop that came while this connection was busy left it open.
      if (stopping.load()) break;
    }
    auto ec = co_await reader.read(false);
    if (connection->idle) {
      connection->idle = false;
      connections.busy(*connection);
    }
    std::optional<Refusal> refusal;
    std::shared_ptr<BodyFile> body_file;
    if (!ec) {
      refusal = check_header(reader.header());
      if (!refusal && !reader.is_done()) refusal = take_body(reader, router, body_file);
      if (!refusal && !reader.is_done()) {
        if (reader.header().count(bhttp::field::expect) > 0) {
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          auto [wec, n] = co_await asio::async_write(
              stream, asio::buffer(kContinue.data(), kContinue.size()), kTuple);
          if (wec) break;
        }
        ec = co_await reader.read(true);
      }
    }
    // Only a request that arrived but does not parse gets an answer; a
    // closed, reset or stalled connection is simply dropped.
    if (ec && is_parse_error(ec)) refusal = read_error_answer(ec);
    // A body file that could not be written (a full disk).
    if (ec && body_file && ec.category() == beast::system_category()) {
      refusal = Refusal{text(507, "The request body could not be stored: " + ec.message())};
    }
    if (refusal) {
      co_await refuse(stream, std::move(*refusal));
      co_return;
    }
    if (ec) break;

    auto wire_req = reader.release();
    Request req;
    req.method = std::string(wire_req.method_string());
    req.target = std::string(wire_req.target());
    req.content_type = std::string(wire_req[bhttp::field::content_type]);
    req.body = std::move(wire_req.body());
    req.body_file = std::move(body_file);
    fill_trust_fields(req, wire_req, client_address);
    const unsigned version = wire_req.version();
    const bool head = wire_req.method() == bhttp::verb::head;
    const auto codings = accepted_codings(wire_req[bhttp::field::accept_encoding]);
    const bool gzip = codings.gzip;
    if (stopping.load()) {
      co_await write_plain(stream, refusal_503("Server is stopping, try again shortly", "5"),
                           version, head, false);
      break;
    }
    const bool keep_alive = wire_req.keep_alive();

    if (auto refusal = router.refuse_host(req.host)) {
      if (!co_await write_plain(stream, std::move(*refusal), version, head, keep_alive)) break;
      continue;
    }
    auto match = router.resolve(req.method, req.path());
    if (!match.handler) {
      if (!co_await write_plain(stream, std::move(match.answer), version, head, keep_alive)) break;
      continue;
    }
    req.path_params = std::move(match.params);
    WorkerPool* lane = match.lane == Lane::kDatabase   ? &lanes.database
                       : match.lane == Lane::kWrite    ? &lanes.write
                       : match.lane == Lane::kBlocking ? &lanes.blocking
                       : match.lane == Lane::kDrawing  ? &lanes.drawing
                                                       : nullptr;

    // A kept route: a current entry is answered here, on the I/O thread.
    Kept kept;
    if (cache && match.cache_key && lane) kept = kept_under(*match.cache_key, *cache, req);
    const auto& key = kept.key;
    const auto& data = kept.data;
    if (kept.failure) {
      if (!co_await write_plain(stream, std::move(*kept.failure), version, head, keep_alive)) break;
      continue;
    }
    if (data) {
      CachedAnswer got{cache->find(*key, *data), std::nullopt};
      if (!got.shared) {
        got = co_await run_cached(*lane, *match.handler, req, *cache, *match.cache_key, *key, *data,
                                  tags_of(match.cache_tags, req), gzip);
      }
      if (got.own) {
        if (!co_await write_answer(stream, *got.own, {}, false, version, head,
                                   keep_alive && !stopping.load()))
          break;
        continue;
      }
      const auto copy = got.shared->copy_for(codings.gzip, codings.brotli_first);
      const auto& etag = got.shared->etag(copy);
      const Response& res = got.shared->response(copy);
      bool not_modified =
          !etag.empty() && none_match_names(wire_req[bhttp::field::if_none_match], etag);
      const bool again = keep_alive && !stopping.load();
      const std::string& prebuilt = got.shared->wire_header(copy, again);
      if (version == 11 && !not_modified && !prebuilt.empty()) {
        std::string_view body = head ? std::string_view() : std::string_view(res.body);
        if (!co_await write_prebuilt(stream, prebuilt, body, again)) break;
        continue;
      }
      if (!co_await write_answer(stream, res, etag, not_modified, version, head, again)) break;
      continue;
    }

    // (No co_await inside a conditional expression: g++ 12 miscompiles it.)
    std::optional<Response> ran;
    if (lane) {
      ran = co_await run_on(*lane, *match.handler, req, gzip);
      if (!ran && match.when_busy) {
        ran = co_await run_on(lanes.database, *match.when_busy, req, gzip);
      }
    } else {
      ran = call_handler(*match.handler, req);
      if (gzip) compress_answer(*ran);  // a small form: microseconds
    }
    // A stop that came meanwhile: this answer is the connection's last.
    const bool again = keep_alive && !stopping.load();
    Response answer = ran ? std::move(*ran) : busy_answer();
    if (!co_await write_plain(stream, std::move(answer), version, head, again)) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

void log_connection_error(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    std::fprintf(stderr, "Connection ended by an error: %s\n", x.what());
  } catch (...) {
    std::fprintf(stderr, "Connection ended by an unknown error\n");
  }
}

// An exception out of a completion handler leaves run(); the handler (and
// the connection it belonged to) is gone, the context goes on.
void run_context(asio::io_context& context) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Connection ended by an error: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "Connection ended by an unknown error\n");
    }
  }
}

}  // namespace

// One single-threaded io_context per I/O thread, connections dealt out
// round-robin: a single context shared by all threads spent most of its time
// in contention on its scheduler's lock. Each context keeps its locking,
// since answers come back from the workers. The worker pools are declared
// last so that they are joined first, while the contexts whose connections
// their queued jobs belong to still exist.
struct Runtime::Impl {
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::size_t next = 0;
  WorkerPool database;
  WorkerPool write;
  WorkerPool blocking;
  WorkerPool drawing;

  Impl(std::size_t threads, Workers workers)
      : database(std::max<std::size_t>(1, workers.database), workers.max_queued, workers.spin),
        write(std::max<std::size_t>(1, workers.write), workers.max_queued, workers.spin),
        blocking(std::max<std::size_t>(1, workers.blocking), workers.max_queued_blocking,
                 workers.spin),
        drawing(std::max<std::size_t>(1, workers.drawing), workers.max_queued, workers.spin) {
    for (std::size_t i = 0; i < threads; ++i)
      contexts.push_back(std::make_unique<asio::io_context>(1));
  }
  asio::io_context& first() { return *contexts.front(); }
  // The first context runs the acceptor, the signals and the timers; where
  // it also served connections, accepting 2,000 at once waited behind theirs
  // (p99 of seconds with six threads).
  asio::io_context& next_context() {
    if (contexts.size() == 1) return first();
    return *contexts[1 + next++ % (contexts.size() - 1)];
  }
  void stop() {
    for (auto& c : contexts) c->stop();
  }
};

std::size_t default_io_threads() {
  return std::max(1u, (std::thread::hardware_concurrency() + 1) / 2);
}

Runtime::Runtime(std::size_t threads, Workers workers) {
  if (threads == 0) threads = default_io_threads();
  impl_ = std::make_unique<Impl>(threads, workers);
}

Runtime::~Runtime() = default;

struct Server::Impl {
  Runtime::Impl& runtime;
  const Router& router;
  AnswerCache* cache;
  std::shared_ptr<Admission> admission;
  tcp::acceptor acceptor{runtime.first()};
  std::optional<asio::signal_set> signals;
  // Keep the contexts running while there is no connection; let go at a stop.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::string failure;  // on the first context only
  bool cut_off = false;

  Impl(Runtime::Impl& rt, const Router& r, AnswerCache* c, std::size_t max_connections)
      : runtime(rt), router(r), cache(c), admission(std::make_shared<Admission>(max_connections)) {}

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(runtime.next_context(), kTuple);
      if (admission->stopping.load()) co_return;
      if (ec) {
        // Out of descriptors or a connection reset before accept: pause and retry.
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
            ec == asio::error::connection_aborted || ec == asio::error::no_memory) {
          asio::steady_timer pause(runtime.first(), std::chrono::milliseconds(50));
          co_await pause.async_wait(kTuple);
          continue;
        }
        failure = ec.message();
        runtime.stop();
        co_return;
      }
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto ex = socket.get_executor();
      if (!admission->connections.admit()) {
        asio::co_spawn(ex, turn_away(beast::tcp_stream(std::move(socket))), log_connection_error);
        continue;
      }
      auto connection = std::make_shared<Connection>(std::move(socket));
      asio::co_spawn(ex,
                     serve(std::move(connection), Serving{router,
                                                          Lanes{runtime.database, runtime.write,
                                                                runtime.blocking, runtime.drawing},
                                                          cache, admission}),
                     log_connection_error);
    }
  }

  // On the first context.
  void begin_stop() {
    if (admission->stopping.exchange(true)) return;
    beast::error_code ignored;
    acceptor.close(ignored);
    if (signals) signals->cancel(ignored);
    admission->connections.close_idle();
    guards.clear();
    asio::co_spawn(runtime.first(), wait_for_connections(), log_connection_error);
  }

  // Until the last connection is gone, or the grace runs out: then the
  // rest is cut off.
  asio::awaitable<void> wait_for_connections() {
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    asio::steady_timer tick(runtime.first());
    while (admission->connections.open() > 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        failure = "requests still running " + std::to_string(kStopGrace.count()) +
                  " s after the stop began";
        cut_off = true;
        runtime.stop();
        co_return;
      }
      tick.expires_after(std::chrono::milliseconds(50));
      co_await tick.async_wait(kTuple);
    }
  }
};

Server::Server(Runtime& runtime, const Router& router, AnswerCache* cache,
               std::size_t max_connections)
    : impl_(std::make_unique<Impl>(*runtime.impl_, router, cache, max_connections)) {}

Server::~Server() = default;

common::Expected<Bound, std::string> Server::bind(const std::string& address, unsigned short port) {
  beast::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) return common::Unexpected{ec.message()};
  tcp::endpoint endpoint(ip, port);
  auto& acceptor = impl_->acceptor;
  if (acceptor.open(endpoint.protocol(), ec); ec) return common::Unexpected{ec.message()};
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (acceptor.bind(endpoint, ec); ec) return common::Unexpected{ec.message()};
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return common::Unexpected{ec.message()};
  }
  return Bound{};
}

unsigned short Server::port() const {
  beast::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

void Server::stop() { impl_->runtime.stop(); }

bool Server::cut_off() const { return impl_->cut_off; }

void Server::shutdown() {
  asio::post(impl_->runtime.first(), [impl = impl_.get()] { impl->begin_stop(); });
}

void Server::stop_on_signals(std::function<void()> on_signal) {
  auto& signals = impl_->signals.emplace(impl_->runtime.first(), SIGINT, SIGTERM);
  signals.async_wait(
      [impl = impl_.get(), on_signal = std::move(on_signal)](const beast::error_code& ec, int) {
        if (ec) return;
        if (on_signal) on_signal();
        impl->begin_stop();
      });
}

std::string Server::run() {
  auto& contexts = impl_->runtime.contexts;
  asio::co_spawn(impl_->runtime.first(), impl_->accept_loop(), log_connection_error);
  for (auto& c : contexts) impl_->guards.push_back(asio::make_work_guard(*c));
  std::vector<std::thread> workers;
  for (std::size_t i = 1; i < contexts.size(); ++i) {
    workers.emplace_back([&c = *contexts[i]] { run_context(c); });
  }
  run_context(*contexts.front());
  for (auto& w : workers) w.join();
  impl_->guards.clear();
  return impl_->failure;
}

}  // namespace http
