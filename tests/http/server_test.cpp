#include "http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/loopback_client.h"
#include "support/loopback_server.h"

namespace {

using namespace std::chrono_literals;

using testing_support::Client;
using testing_support::exchange;

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

using Running = testing_support::LoopbackServer;

// A handler that blocks until the test opens the gate.
class Gate {
 public:
  http::Handler handler(std::string name) {
    return [this, name](const http::Request&) {
      entered_.fetch_add(1);
      opened_.wait();
      return http::text(200, name);
    };
  }
  void open() { gate_.set_value(); }
  bool wait_entered(int n) {
    for (int i = 0; i < 500 && entered_.load() < n; ++i) std::this_thread::sleep_for(10ms);
    return entered_.load() >= n;
  }

 private:
  std::promise<void> gate_;
  std::shared_future<void> opened_ = gate_.get_future().share();
  std::atomic<int> entered_{0};
};

http::Handler answer(std::string body) {
  return [body](const http::Request&) { return http::text(200, body); };
}

const std::string kGetFast = "GET /fast HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

TEST(Server, PipelinedAnswersKeepTheirOrder) {
  http::Router router;
  router.add("GET", "/slow", [](const http::Request&) {
    std::this_thread::sleep_for(100ms);
    return http::text(200, "slow");
  });
  router.add("GET", "/fast", answer("fast"));
  router.add("GET", "/io", answer("io"), http::Lane::io);
  Running server(router, 2, {4, 1});

  auto reply = exchange(server.port(),
                        "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"
                        "GET /io HTTP/1.1\r\nHost: x\r\n\r\n" +
                            kGetFast);
  auto slow = reply.find("\r\n\r\nslow");
  auto io = reply.find("\r\n\r\nio");
  auto fast = reply.find("\r\n\r\nfast");
  ASSERT_NE(fast, std::string::npos) << reply;
  EXPECT_LT(slow, io);
  EXPECT_LT(io, fast);
}

// While handlers hang, the I/O thread still accepts, reads and answers:
// a stuck database handler holds up neither another connection nor a new
// one, and a stuck blocking-lane handler holds up neither the database lane
// nor the I/O lane.
TEST(Server, ASlowHandlerDelaysNoOtherConnection) {
  Gate mail, database;
  http::Router router;
  router.add("POST", "/send", mail.handler("sent"), http::Lane::blocking);
  router.add("GET", "/stuck", database.handler("stuck"));
  router.add("GET", "/fast", answer("fast"));
  router.add("GET", "/io", answer("io"), http::Lane::io);
  Running server(router, 1, {2, 1});

  Client sending(server.port());
  sending.send("POST /send HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(mail.wait_entered(1));
  EXPECT_NE(exchange(server.port(), kGetFast).find("\r\n\r\nfast"), std::string::npos);

  Client stuck(server.port());
  stuck.send("GET /stuck HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(database.wait_entered(1));
  // One database worker is stuck, the other still serves; new connections
  // are accepted and answered on the I/O thread.
  for (int i = 0; i < 20; ++i) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_NE(exchange(server.port(), kGetFast).find("\r\n\r\nfast"), std::string::npos);
    EXPECT_NE(exchange(server.port(), "GET /io HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                  .find("\r\n\r\nio"),
              std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  }

  mail.open();
  database.open();
  EXPECT_NE(sending.read_until("sent").find("\r\n\r\nsent"), std::string::npos);
  EXPECT_NE(stuck.read_until("stuck").find("\r\n\r\nstuck"), std::string::npos);
}

TEST(Server, AThrowingHandlerIs500AndTheServerGoesOn) {
  http::Router router;
  router.add("GET", "/throw",
             [](const http::Request&) -> http::Response { throw std::runtime_error("boom"); });
  router.add("GET", "/int", [](const http::Request&) -> http::Response { throw 42; });
  router.add("GET", "/fast", answer("fast"));
  Running server(router, 1, {2, 1});

  testing::internal::CaptureStderr();
  auto reply = exchange(server.port(), "GET /throw HTTP/1.1\r\nHost: x\r\n\r\n" + kGetFast);
  auto other = exchange(server.port(), "GET /int HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status_line(reply), "HTTP/1.1 500 Internal Server Error");
  EXPECT_NE(reply.find("\r\n\r\nfast"), std::string::npos) << reply;
  EXPECT_EQ(status_line(other), "HTTP/1.1 500 Internal Server Error");
  EXPECT_NE(log.find("GET /throw: boom\n"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /int: unknown exception\n"), std::string::npos) << log;
}

class ServerLimits : public ::testing::Test {
 protected:
  ServerLimits() {
    router_.add("GET", "/", answer("home"));
    router_.add("POST", "/form", [](const http::Request& req) {
      return http::text(200,
                        "got " + std::to_string(req.body.size()) + ": " + req.body.substr(0, 20));
    });
  }
  std::string status(const std::string& payload) {
    return status_line(exchange(server_.port(), payload));
  }
  // The server still answers after whatever came before.
  void expect_still_serving() {
    EXPECT_NE(exchange(server_.port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                  .find("\r\n\r\nhome"),
              std::string::npos);
  }

  http::Router router_;
  Running server_{router_, 2, {2, 1}};
};

TEST_F(ServerLimits, TrailersCountAgainstTheHeaderLimit) {
  const std::string head = "POST /form HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // One trailer field of 70,000 bytes once ended the process.
  EXPECT_EQ(status(head + "0\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n"),
            "HTTP/1.1 431 Request Header Fields Too Large");
  expect_still_serving();
  EXPECT_EQ(status(head + "0\r\n" + std::string(70000, 'n') + ": v\r\n\r\n"),
            "HTTP/1.1 431 Request Header Fields Too Large");
  std::string many;
  for (int i = 0; i < 2000; ++i) many += "X-T" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(status(head + "3\r\nabc\r\n0\r\n" + many + "\r\n"),
            "HTTP/1.1 431 Request Header Fields Too Large");
  expect_still_serving();
  // A small trailer is fine.
  EXPECT_EQ(status("POST /form HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: "
                   "close\r\n\r\n3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n"),
            "HTTP/1.1 200 OK");
}

TEST_F(ServerLimits, BodyAndHeaderLimits) {
  auto post = [](std::size_t n) {
    return "POST /form HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(n) +
           "\r\nConnection: close\r\n\r\n" + std::string(n, 'b');
  };
  EXPECT_EQ(status(post(http::kMaxBodyBytes)), "HTTP/1.1 200 OK");
  EXPECT_EQ(status(post(http::kMaxBodyBytes + 1)), "HTTP/1.1 413 Payload Too Large");
  std::string chunked = "POST /form HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 5; ++i) chunked += "4000\r\n" + std::string(0x4000, 'c') + "\r\n";
  EXPECT_EQ(status(chunked + "0\r\n\r\n"), "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(status("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'h') + "\r\n\r\n"),
            "HTTP/1.1 431 Request Header Fields Too Large");
  expect_still_serving();
}

TEST_F(ServerLimits, HostTransferEncodingAndExpect) {
  EXPECT_EQ(status("GET / HTTP/1.1\r\nConnection: close\r\n\r\n"), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(status("GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(status("GET / HTTP/1.0\r\n\r\n"), "HTTP/1.0 200 OK");
  const std::string form = "POST /form HTTP/1.1\r\nHost: x\r\n";
  for (const char* coding : {"gzip, chunked", "gzip", "chunked, chunked", "identity"}) {
    auto s = status(form + "Transfer-Encoding: " + coding + "\r\n\r\n5\r\nname=\r\n0\r\n\r\n");
    EXPECT_EQ(s, "HTTP/1.1 501 Not Implemented") << coding;
  }
  EXPECT_EQ(status(form + "Expect: something\r\nContent-Length: 1\r\n\r\nx"),
            "HTTP/1.1 417 Expectation Failed");

  // The client sends the body only after 100 Continue.
  Client c(server_.port());
  c.send(form + "Expect: 100-continue\r\nContent-Length: 8\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(c.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  c.send("name=Ann");
  auto reply = c.read_all();
  EXPECT_NE(reply.find("HTTP/1.1 200 OK"), std::string::npos) << reply;
  EXPECT_NE(reply.find("got 8: name=Ann"), std::string::npos) << reply;
  expect_still_serving();
}

}  // namespace
