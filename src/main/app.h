// The server process's one owner: the stop request, the state every handler
// shares, the route table, the answer cache, the runtime and the server.
//
// Members are built in the order declared and destroyed the other way
// round: the server first, then the runtime, whose destructor joins every
// worker, and only then the cache, the routes and the state those workers
// use. A stop (shutdown(), or SIGTERM/SIGINT after stop_on_signals())
// requests stop on AppState::stopping, so that long work such as a mail
// batch ends early, and lets the server finish as server.h says.
#pragma once

#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>

#include "common/expected.h"
#include "db/pool.h"
#include "http/answer_cache.h"
#include "http/router.h"
#include "http/server.h"
#include "main/app_state.h"
#include "main/chart_library.h"
#include "main/settings.h"

namespace app {

// The lanes' threads with the queue bounds of `settings`.
http::Workers workers_for(const Settings& settings);

class App {
 public:
  // Throws when the runtime cannot be built. `io_threads` 0:
  // http::default_io_threads(). `max_connections` 0: no bound.
  App(const Settings& settings, std::shared_ptr<db::Pool> pool, std::size_t max_connections,
      std::size_t io_threads = 0);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  common::Expected<http::Bound, std::string> bind(const std::string& address, unsigned short port) {
    return server_.bind(address, port);
  }
  unsigned short port() const { return server_.port(); }
  const AppState& state() const { return state_; }
  // The copy of the chart library read at start (CHART_LIBRARY_FILE).
  const ChartLibrary& chart_library() const { return *chart_library_; }

  // Serves until a stop; see http::Server::run().
  std::string run() { return server_.run(); }
  bool cut_off() const { return server_.cut_off(); }
  void stop_on_signals();
  // Thread-safe.
  void shutdown();
  // Ends serving at once, as a failure of the listener does. Thread-safe.
  void stop() { server_.stop(); }

 private:
  std::stop_source stop_;
  const AppState state_;
  const std::shared_ptr<const ChartLibrary> chart_library_;
  const http::Router router_;
  http::AnswerCache cache_;
  http::Runtime runtime_;
  http::Server server_;
};

}  // namespace app
