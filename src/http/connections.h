// The server's open connections: how many there are, and which of them
// wait for their next request, in the order they began to wait, so that at
// the bound the one idle longest can be closed for a newcomer (a client
// that opens many connections and sends nothing cannot lock others out).
// Thread-safe; each Connection's own fields are touched only on its
// executor, its place in the table only under the table's mutex.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstddef>
#include <list>
#include <memory>

#include "common/thread_annotations.h"

namespace http {

// One open connection.
struct Connection : std::enable_shared_from_this<Connection> {
  explicit Connection(boost::asio::ip::tcp::socket socket) : stream(std::move(socket)) {}
  boost::beast::tcp_stream stream;
  bool idle = false;  // waiting for the next request's header
  bool open = true;
  std::list<Connection*>::iterator idle_at;  // under the table's mutex
  bool listed = false;                       // under the table's mutex
};

// Closes a connection if it is still waiting for a request when this runs
// on its executor (it may have received one meanwhile).
void close_if_idle(const std::shared_ptr<Connection>& c);

class Connections {
 public:
  explicit Connections(std::size_t max_open) : max_open_(max_open) {}

  // Counts a new connection in. At the bound the longest-idle one is closed
  // to make room; false when none is idle: the new one is refused.
  bool admit() EXCLUDES(mutex_);
  // `c` waits for its next request / is serving one.
  void idle(Connection& c) EXCLUDES(mutex_);
  void busy(Connection& c) EXCLUDES(mutex_);
  // `c` closed.
  void leave(Connection& c) EXCLUDES(mutex_);
  // Closes every connection that waits for a request (a stop).
  void close_idle() EXCLUDES(mutex_);
  std::size_t open() const EXCLUDES(mutex_);

 private:
  void unlist(Connection& c) REQUIRES(mutex_);

  const std::size_t max_open_;
  mutable common::Mutex mutex_;
  std::size_t open_ GUARDED_BY(mutex_) = 0;
  std::list<Connection*> idle_ GUARDED_BY(mutex_);
};

}  // namespace http
