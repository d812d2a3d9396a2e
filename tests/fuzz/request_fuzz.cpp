// Raw bytes, as a client would send them, into the real server over
// loopback: the connection code parses, limits, refuses or answers them.
// The server runs on a port of its own for the whole run; a crash, a
// sanitizer report or an exception that ends the process is a finding.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "http/extract.h"
#include "http/origin.h"
#include "http/server.h"
#include "support/loopback_server.h"

namespace {

struct Form {
  std::string name;
  std::optional<std::int64_t> id;
  static constexpr auto fields() {
    return std::tuple{http::field("name", &Form::name),
                      http::field("id", &Form::id, &http::empty_string_as_none)};
  }
};

http::Router make_router() {
  http::Router r;
  r.add("GET", "/", [](const http::Request&) { return http::html("<p>home</p>"); });
  r.add(
      "GET", "/new", [](const http::Request&) { return http::html("form"); }, http::Lane::kIo);
  r.add("POST", "/new", [](const http::Request& req) {
    auto f = http::form<Form>(req);
    return f ? http::see_other("/") : f.error();
  });
  r.add("GET", "/items/:id", [](const http::Request& req) {
    auto id = http::path_id(req);
    return id ? http::text(200, std::to_string(*id)) : id.error();
  });
  r.add(
      "POST", "/items/:id/send", [](const http::Request&) { return http::empty(204); },
      http::Lane::kBlocking);
  r.check_hosts([hosts = std::make_shared<const http::AllowedHosts>(
                     std::vector<std::string>{"x", "localhost:3000"})](std::string_view host) {
    return hosts->allows(host);
  });
  return r;
}

// Lives for the whole process, its routes too; libFuzzer ends it with exit().
unsigned short port() {
  static auto* router = new http::Router(make_router());
  static auto* server = new testing_support::LoopbackServer(*router, 1, http::Workers{2, 1});
  static const unsigned short bound = server->port();
  return bound;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const unsigned short server_port = port();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server_port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  // A refused connect is retried for a while (a busy machine may run short
  // of ephemeral ports); one that never succeeds means the server stopped
  // accepting, which is a finding.
  for (int attempt = 0; ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;) {
    if (++attempt == 200) std::abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (std::size_t sent = 0; sent < size;) {
    auto n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // refused early: the server closed its side
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char buf[4096];
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  // Everything is read: close with a reset, so that tens of thousands of
  // runs leave no TIME_WAIT sockets holding the ephemeral ports.
  linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);
  return 0;
}
