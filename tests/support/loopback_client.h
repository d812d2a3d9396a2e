// Blocking HTTP clients of a server on a loopback port: a connection read
// at the test's pace, and one exchange (a request that should ask to close
// the connection, the whole reply as received).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace testing_support {

// A loopback client on a blocking socket with a receive timeout.
class Client {
 public:
  explicit Client(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  void send(const std::string& data) {
    for (std::size_t sent = 0; sent < data.size();) {
      auto n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;  // the server may close early on a refused request
      sent += static_cast<std::size_t>(n);
    }
  }
  // Reads until `marker` has arrived (or the server closed, or 10 s passed).
  std::string read_until(const std::string& marker) {
    while (received_.find(marker) == std::string::npos && fill()) {
    }
    return received_;
  }
  std::string read_all() {
    while (fill()) {
    }
    return received_;
  }

 private:
  bool fill() {
    char buf[4096];
    auto n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    received_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  int fd_;
  bool connected_ = false;
  std::string received_;
};

// One request on a fresh connection, the whole reply.
inline std::string exchange(unsigned short port, const std::string& request) {
  Client client(port);
  if (!client.connected()) return {};
  client.send(request);
  return client.read_all();
}

// GET (or another method) of `target`, closing, with extra header lines.
inline std::string request_text(const std::string& method, const std::string& target,
                                const std::string& extra_headers = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" +
         extra_headers + "\r\n";
}

// The value of header `name` (as the server spells it), or empty.
inline std::string header_value(const std::string& reply, const std::string& name) {
  auto at = reply.find("\r\n" + name + ": ");
  if (at == std::string::npos || at > reply.find("\r\n\r\n")) return {};
  at += name.size() + 4;
  return reply.substr(at, reply.find("\r\n", at) - at);
}

}  // namespace testing_support
