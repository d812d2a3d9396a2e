// The HTTP/1.1 server: a listener and one task per connection on a
// multi-threaded I/O runtime, and the worker threads that run the handlers.
//
// The I/O threads only accept, read, parse and write. Each connection reads
// a request, has its handler run on the handler's lane (see router.h),
// writes the answer and only then reads the next, so pipelined requests are
// answered in order. A handler that throws is answered 500, with one line on
// standard error; an exception on a connection ends that connection, with a
// line on standard error, and never the process.
//
// Limits: a request must arrive within kRequestTimeout of the connection
// turning idle; headers and trailers together kMaxHeaderBytes (431 beyond),
// the body kMaxBodyBytes (413 beyond). A request that does not parse, an
// HTTP/1.1 request without exactly one Host (400), a transfer coding other
// than chunked (501) or an Expect other than 100-continue (417) is answered
// and the connection closed. "Expect: 100-continue" is answered with
// 100 Continue before the body is read.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "common/expected.h"
#include "http/router.h"

namespace http {

inline constexpr std::chrono::seconds kRequestTimeout{30};
inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

// What running requests get to finish after a stop, below the 90 s after
// which a service manager kills a service that does not stop.
inline constexpr std::chrono::seconds kStopGrace{60};
inline constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

struct Bound {};

// Threads and queue bounds of the handler lanes. The database lane is
// best as large as the database pool (the application sets it so): a
// worker then never waits for a connection that another gives back, a
// thread hand-off more on every read (with three times the pool a profile
// cost some ten times the context switches, and with 32 the home page
// served a quarter of the requests). Recordings that wait for the writer turn
// together are committed together (db::Pool::write_grouped): each waits on
// a thread of the write lane, so its threads bound a group.
struct Workers {
  std::size_t database = 16;
  std::size_t blocking = 4;
  std::size_t write = 32;
  std::size_t drawing = 16;
  // Requests waiting for a thread, per lane; the blocking lane's bound
  // applies to it alone.
  std::size_t max_queued = kUnlimited;
  std::size_t max_queued_blocking = kUnlimited;
  bool spin = true;  // see worker_pool.h
};

// The I/O threads when none are asked for: one for every two hardware
// threads. A hit is answered on its I/O thread in a few microseconds, and
// one thread per hardware thread left them fighting the database workers,
// the kernel's network work and any client on the same machine for the
// cores: with half as many, hits at 64 and 256 connections answered 20-40%
// more requests a second, and the tail at 2,000 connections was no worse.
std::size_t default_io_threads();

// The I/O threads that serve every connection and the handler lanes' workers.
class Runtime {
 public:
  // `io_threads` I/O threads, 0 for default_io_threads(). With more than one,
  // the first accepts connections and serves none, so that a burst of
  // connections is accepted while the others are busy answering. Throws when
  // the runtime cannot be built.
  explicit Runtime(std::size_t io_threads = 0, Workers workers = {});
  // Waits for handlers still running (first, before anything else of the
  // runtime goes); queued ones are dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

 private:
  friend class Server;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class AnswerCache;

class Server {
 public:
  // With a cache, the routes that name a cache key are answered from it
  // while their data is unchanged (see answer_cache.h); kept answers carry
  // an ETag, and a request whose If-None-Match names it gets 304. The
  // cache, like the router, must outlive the runtime's workers.
  Server(Runtime& runtime, const Router& router, AnswerCache* cache = nullptr,
         std::size_t max_connections = kUnlimited);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; the error is the operating system's description.
  common::Expected<Bound, std::string> bind(const std::string& address, unsigned short port);

  // The bound port (useful after binding port 0).
  unsigned short port() const;

  // Serves until stop(), a shutdown or a failure. Empty when stopped as
  // asked; otherwise why it stopped (a failure, or a shutdown whose
  // requests were still running after kStopGrace).
  std::string run();
  // After run(): whether a stop's grace ran out with handlers still running.
  bool cut_off() const;
  // Ends serving at once, cutting off open connections. Thread-safe.
  void stop();
  // Stops as described above. Thread-safe; again is a no-op.
  void shutdown();
  // Before run(): SIGTERM and SIGINT call `on_signal` (on an I/O thread)
  // and then shutdown().
  void stop_on_signals(std::function<void()> on_signal);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
