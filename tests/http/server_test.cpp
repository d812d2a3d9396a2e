#include "http/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// Sends `payload` on a fresh loopback connection and reads until the server closes it.
std::string exchange(unsigned short port, const std::string& payload) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "";
  }
  (void)::send(fd, payload.data(), payload.size(), 0);
  std::string reply;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    reply.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return reply;
}

TEST(Server, AnswersFromAnotherThreadKeepTheirPlaceInThePipeline) {
  http::Router router;
  router.add("GET", "/slow", [](http::Request&, http::Reply reply) {
    std::thread([reply] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      reply(http::text(200, "slow"));
    }).detach();
  });
  router.add("GET", "/fast",
             [](http::Request&, http::Reply reply) { reply(http::text(200, "fast")); });

  http::Runtime runtime(2);
  http::Server server(runtime, router);
  ASSERT_TRUE(server.bind("127.0.0.1", 0).ok());
  std::thread serving([&] { server.run(); });

  auto reply = exchange(server.port(),
                        "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"
                        "GET /fast HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto slow = reply.find("\r\n\r\nslow");
  auto fast = reply.find("\r\n\r\nfast");
  EXPECT_NE(slow, std::string::npos) << reply;
  EXPECT_NE(fast, std::string::npos) << reply;
  EXPECT_LT(slow, fast);

  server.stop();
  serving.join();
}

}  // namespace
