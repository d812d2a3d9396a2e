// The HTTP/1.1 server: a listener and one task per connection on a
// multi-threaded I/O runtime. Each connection reads a request, hands it to
// the router, writes the answer and reads the next, so pipelined requests are
// answered in order. Limits: a request must arrive within kRequestTimeout
// of the connection turning idle; headers and body have size limits (431 and
// 413 beyond them); a request that does not parse is answered 400 and the
// connection closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "common/expected.h"
#include "http/router.h"

namespace http {

inline constexpr std::chrono::seconds kRequestTimeout{30};
inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

struct Bound {};

// The I/O runtime whose worker threads serve every connection.
class Runtime {
 public:
  // `threads` workers, 0 for one per hardware thread. Throws when the
  // runtime cannot be built.
  explicit Runtime(std::size_t threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

 private:
  friend class Server;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Server {
 public:
  Server(Runtime& runtime, const Router& router);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; the error is the operating system's description.
  common::Expected<Bound, std::string> bind(const std::string& address, unsigned short port);

  // The bound port (useful after binding port 0).
  unsigned short port() const;

  // Serves until stop() or a failure; returns why it stopped.
  std::string run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
