/*
 * Runs the real server on loopback and talks raw HTTP to it, checking answer order, separation of
 * the worker lanes, size limits, header rules, overload, shutdown and the bound on connections.
 * Handlers that must hang wait on a Gate, so a test first makes sure they have been entered, then
 * looks at what the server does meanwhile, and opens the gate at the end. Routers and gates are
 * declared before the server that uses them, so they are destroyed after it. Where a state cannot
 * be seen from outside, a short sleep gives the server time to reach it.
 */
#include "http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_client.h"
#include "support/loopback_server.h"

namespace {

using namespace std::chrono_literals;

using testing_support::Client;
using testing_support::exchange;
using testing_support::header_value;
using testing_support::request_text;

// Without a line end, find gives npos and the whole reply is returned, so a cut-off answer shows
// in the failure message.
std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

using Running = testing_support::LoopbackServer;

// A handler that blocks until the test opens the gate.
class Gate {
 public:
  http::Handler handler(std::string name) {
    // The handler keeps a pointer to this Gate, so the Gate has to outlive each server that may
    // still be running it.
    return [this, name](const http::Request&) {
      entered_.fetch_add(1);
      opened_.wait();
      return http::text(200, name);
    };
  }
  // May be called once per Gate, because a second set_value throws. Handlers entered after that no
  // longer block.
  void open() { gate_.set_value(); }
  bool wait_entered(int n) {
    // Polls for up to 500 times 10 ms, about 5 seconds. The count is of all entries so far over
    // every handler made from this Gate and never goes down, so a later wait has to include the
    // earlier ones.
    for (int i = 0; i < 500 && entered_.load() < n; ++i) std::this_thread::sleep_for(10ms);
    return entered_.load() >= n;
  }

 private:
  std::promise<void> gate_;
  // Initialized from gate_, which therefore has to be declared above it. The future is shared so
  // that several blocked handlers can wait for the same opening.
  std::shared_future<void> opened_ = gate_.get_future().share();
  std::atomic<int> entered_{0};
};

http::Handler answer(std::string body) {
  return [body](const http::Request&) { return http::text(200, body); };
}

// The Connection header makes the server close after this answer, which gives a client reading to
// the end of the stream its end.
const std::string kGetFast = "GET /fast HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

TEST(Server, PipelinedAnswersKeepTheirOrder) {
  http::Router router;
  router.add("GET", "/slow", [](const http::Request&) {
    std::this_thread::sleep_for(100ms);
    return http::text(200, "slow");
  });
  router.add("GET", "/fast", answer("fast"));
  router.add("GET", "/io", answer("io"), http::Lane::kIo);
  Running server(router, 2, {4, 1});

  // All three requests go out in one write. The later two could be finished while the first still
  // sleeps for 100 ms, so their answers have to be held back.
  auto reply = exchange(server.port(),
                        "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"
                        "GET /io HTTP/1.1\r\nHost: x\r\n\r\n" +
                            kGetFast);
  auto slow = reply.find("\r\n\r\nslow");
  auto io = reply.find("\r\n\r\nio");
  auto fast = reply.find("\r\n\r\nfast");
  // Checking the last one is enough: npos is the largest value, so if slow or io were missing, one
  // of the comparisons below would fail.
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
  router.add("POST", "/send", mail.handler("sent"), http::Lane::kBlocking);
  router.add("GET", "/stuck", database.handler("stuck"));
  router.add("GET", "/fast", answer("fast"));
  router.add("GET", "/io", answer("io"), http::Lane::kIo);
  Running server(router, 1, {2, 1});

  Client sending(server.port());
  sending.send("POST /send HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  // Waiting for entry proves that the blocking lane's handler is really stuck before the other
  // lanes are tried.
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
    // The gates are still shut here, so an answer that depended on either stuck handler could not
    // come in time.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  }

  // Opened only now, so both held requests are also shown to complete after the others were
  // served.
  mail.open();
  database.open();
  EXPECT_NE(sending.read_until("sent").find("\r\n\r\nsent"), std::string::npos);
  EXPECT_NE(stuck.read_until("stuck").find("\r\n\r\nstuck"), std::string::npos);
}

TEST(Server, AThrowingHandlerIs500AndTheServerGoesOn) {
  http::Router router;
  router.add("GET", "/throw",
             [](const http::Request&) -> http::Response { throw std::runtime_error("boom"); });
  // An int is not derived from std::exception, so it has no message to log and needs a catch of
  // its own.
  router.add("GET", "/int", [](const http::Request&) -> http::Response { throw 42; });
  router.add("GET", "/fast", answer("fast"));
  Running server(router, 1, {2, 1});

  // Capturing starts before the first request and ends after both replies are in, so that both log
  // lines fall inside it.
  testing::internal::CaptureStderr();
  // The throwing request does not ask to close, and a second one follows on the same connection:
  // its answer shows that a 500 leaves the connection usable.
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
      // Echoes the size and at most 20 characters, so a test can check a large body without a
      // large answer: "name=Ann" gives "got 8: name=Ann".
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

  // Declared before server_, which is built from it; swapping the two would hand the server a
  // router not yet constructed.
  http::Router router_;
  Running server_{router_, 2, {2, 1}};
};

TEST_F(ServerLimits, TrailersCountAgainstTheHeaderLimit) {
  const std::string head = "POST /form HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // One trailer field of 70,000 bytes once ended the process.
  EXPECT_EQ(status(head + "0\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n"),
            "HTTP/1.1 431 Request Header Fields Too Large");
  expect_still_serving();
  // The same size again, this time in the field's name, so that counting values alone would not
  // do.
  EXPECT_EQ(status(head + "0\r\n" + std::string(70000, 'n') + ": v\r\n\r\n"),
            "HTTP/1.1 431 Request Header Fields Too Large");
  std::string many;
  // No single field is large here, but the 2000 lines add up to 22,890 bytes, so the limit has to
  // cover the trailers as a whole.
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
    // Content-Length always agrees with the body sent, so a refusal can come only from the size.
    return "POST /form HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(n) +
           "\r\nConnection: close\r\n\r\n" + std::string(n, 'b');
  };
  EXPECT_EQ(status(post(http::kMaxBodyBytes)), "HTTP/1.1 200 OK");
  // The limit itself is still accepted; one byte more is not.
  EXPECT_EQ(status(post(http::kMaxBodyBytes + 1)), "HTTP/1.1 413 Payload Too Large");
  std::string chunked = "POST /form HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Hex 4000 is 16,384 bytes, so five chunks make 81,920. No length is announced, which means the
  // server has to add up the chunks as they arrive.
  for (int i = 0; i < 5; ++i) chunked += "4000\r\n" + std::string(0x4000, 'c') + "\r\n";
  EXPECT_EQ(status(chunked + "0\r\n\r\n"), "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(status("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'h') + "\r\n\r\n"),
            "HTTP/1.1 431 Request Header Fields Too Large");
  expect_still_serving();
}

TEST_F(ServerLimits, HostTransferEncodingAndExpect) {
  EXPECT_EQ(status("GET / HTTP/1.1\r\nConnection: close\r\n\r\n"), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(status("GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"), "HTTP/1.1 400 Bad Request");
  // HTTP/1.0 does not require Host, and the answer repeats the request's version.
  EXPECT_EQ(status("GET / HTTP/1.0\r\n\r\n"), "HTTP/1.0 200 OK");
  const std::string form = "POST /form HTTP/1.1\r\nHost: x\r\n";
  // Only a single "chunked" is supported. Even lists that end in it are refused, since the body
  // would remain in a coding the server does not undo.
  for (const char* coding : {"gzip, chunked", "gzip", "chunked, chunked", "identity"}) {
    auto s = status(form + "Transfer-Encoding: " + coding + "\r\n\r\n5\r\nname=\r\n0\r\n\r\n");
    EXPECT_EQ(s, "HTTP/1.1 501 Not Implemented") << coding;
  }
  EXPECT_EQ(status(form + "Expect: something\r\nContent-Length: 1\r\n\r\nx"),
            "HTTP/1.1 417 Expectation Failed");

  // The client sends the body only after 100 Continue.
  Client c(server_.port());
  c.send(form + "Expect: 100-continue\r\nContent-Length: 8\r\nConnection: close\r\n\r\n");
  // The body has not been sent yet, so the interim answer is all there is to read. Sending it
  // earlier would no longer show that the server asks for it.
  EXPECT_EQ(c.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  c.send("name=Ann");
  auto reply = c.read_all();
  EXPECT_NE(reply.find("HTTP/1.1 200 OK"), std::string::npos) << reply;
  EXPECT_NE(reply.find("got 8: name=Ann"), std::string::npos) << reply;
  expect_still_serving();
}

// A server whose run() result the test reads, stopped as the test says.
class Stoppable {
 public:
  Stoppable(const http::Router& router, http::Workers workers,
            std::size_t max_connections = http::kUnlimited)
      : runtime_(1, workers), server_(runtime_, router, nullptr, max_connections) {
    // Port 0 lets the system choose a free one, which is why the port is read back after bind. A
    // throw here leaves no thread behind, as run() starts only afterwards.
    if (!server_.bind("127.0.0.1", 0).ok()) throw std::runtime_error("bind failed");
    port_ = server_.port();
    result_ = std::async(std::launch::async, [this] { return server_.run(); });
  }
  ~Stoppable() {
    // The stop has to come before the wait, which would otherwise last as long as run() does. The
    // future is no longer valid once result() has taken the value, hence the test.
    server_.stop();
    if (result_.valid()) result_.wait();
  }
  unsigned short port() const { return port_; }
  http::Server& server() { return server_; }
  // run()'s result, or "still running" after `within`.
  std::string result(std::chrono::seconds within) {
    if (result_.wait_for(within) != std::future_status::ready) return "still running";
    // get() uses up the future, so after a finished result this must not be called again. "still
    // running" leaves it untouched and allows another call.
    return result_.get();
  }

 private:
  http::Runtime runtime_;
  // Declared after runtime_, which it is built with, and so destroyed before it.
  http::Server server_;
  unsigned short port_ = 0;
  std::future<std::string> result_;
};

const std::string kKeepAlive = "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n";

// Whether the server closed `c` (EOF well before the client's own timeout).
bool closed_by_server(Client& c) {
  auto started = std::chrono::steady_clock::now();
  // Throws away what it reads, so it suits only connections whose answers have already been
  // checked.
  c.read_all();
  return std::chrono::steady_clock::now() - started < 5s;
}

TEST(Server, AFullLaneAnswers503AtOnceOrRunsTheRoutesBusyHandler) {
  Gate gate;
  http::Router router;
  router.add("GET", "/stuck", gate.handler("stuck"));
  router.add(
      "POST", "/send", gate.handler("sent"), http::Lane::kBlocking, {},
      [](const http::Request&) { return http::text(200, "not sent: the mail lane is full"); });
  // One worker and one queue place for the database lane, one worker and no queue for the blocking
  // lane: the smallest setup in which both can be filled with three requests.
  http::Workers workers{.database = 1, .blocking = 1, .write = 1};
  workers.max_queued = 1;
  workers.max_queued_blocking = 0;
  Running server(router, 1, workers);

  auto send = [&] {
    return exchange(server.port(), request_text("POST", "/send", "Content-Length: 0\r\n"));
  };
  Client sending(server.port());
  sending.send("POST /send HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(gate.wait_entered(1));
  // No room on the mail lane: the busy handler answers, on the database lane.
  auto refused = send();
  EXPECT_NE(refused.find("\r\n\r\nnot sent: the mail lane is full"), std::string::npos) << refused;

  Client running(server.port()), queued(server.port());
  running.send("GET /stuck HTTP/1.1\r\nHost: x\r\n\r\n");
  // Two, because the mail request above already passed through the same gate.
  ASSERT_TRUE(gate.wait_entered(2));
  queued.send("GET /stuck HTTP/1.1\r\nHost: x\r\n\r\n");
  // A queued request never reaches the gate, so there is nothing to wait on; the pause lets it
  // take the queue's only place.
  std::this_thread::sleep_for(100ms);
  auto started = std::chrono::steady_clock::now();
  // The mail request is refused as well: its own lane is full, and its busy handler needs the
  // database lane, which now is too.
  for (const auto& busy : {exchange(server.port(), request_text("GET", "/stuck")), send()}) {
    EXPECT_EQ(status_line(busy), "HTTP/1.1 503 Service Unavailable") << busy;
    EXPECT_EQ(header_value(busy, "Retry-After"), "1");
  }
  // The gate is still shut, so this shows the refusals did not wait for a worker to become free.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  gate.open();
  EXPECT_NE(running.read_until("\r\n\r\nstuck").find("stuck"), std::string::npos);
  EXPECT_NE(queued.read_until("\r\n\r\nstuck").find("stuck"), std::string::npos);
  EXPECT_NE(sending.read_until("\r\n\r\nsent").find("sent"), std::string::npos);
}

// A stop lets the running request finish, closes what waits for a request,
// answers what arrives meanwhile 503 and accepts nothing new.
TEST(Server, ShutdownFinishesRunningRequestsAndRefusesNewOnes) {
  Gate gate;
  http::Router router;
  router.add("GET", "/stuck", gate.handler("stuck"));
  router.add("GET", "/fast", answer("fast"));
  Stoppable server(router, {.database = 2, .blocking = 1, .write = 1});

  Client running(server.port()), idle(server.port()), late(server.port());
  running.send("GET /stuck HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(gate.wait_entered(1));
  idle.send(kKeepAlive);
  ASSERT_NE(idle.read_until("\r\n\r\nfast").find("fast"), std::string::npos);
  // `late` has sent half a request when the stop comes; the rest comes after.
  late.send("GET /fast HTTP/1.1\r\n");
  // Gives the server time to read the half request before the stop.
  std::this_thread::sleep_for(100ms);

  server.server().shutdown();
  EXPECT_TRUE(closed_by_server(idle));
  EXPECT_FALSE(Client(server.port()).connected()) << "the listener is closed";
  // A zero wait only looks at the state: run() must not return while a handler is still at work.
  EXPECT_EQ(server.result(std::chrono::seconds(0)), "still running");

  gate.open();
  auto answer = running.read_all();
  EXPECT_NE(answer.find("\r\n\r\nstuck"), std::string::npos) << answer;
  // The request did not ask for this, so it is the stop that ends the connection.
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  EXPECT_EQ(server.result(10s), "") << "stopped as asked";
}

TEST(Server, RequestsArrivingDuringAStopAre503WithConnectionClose) {
  Gate gate;
  http::Router router;
  router.add("GET", "/stuck", gate.handler("stuck"));
  router.add("GET", "/fast", answer("fast"));
  Stoppable server(router, {.database = 2, .blocking = 1, .write = 1});

  // Pipelined: the second request is already read when the stop comes.
  Client running(server.port());
  running.send("GET /stuck HTTP/1.1\r\nHost: x\r\n\r\n" + kKeepAlive);
  ASSERT_TRUE(gate.wait_entered(1));
  Client busy(server.port());
  busy.send("GET /stuck HTTP/1.1\r\nHost: x\r\n\r\n");
  // Both database workers are now held, and the pipelined request waits behind the first answer on
  // its connection.
  ASSERT_TRUE(gate.wait_entered(2));
  server.server().shutdown();
  // The stop has to be in force before the first handler finishes, or the pipelined request might
  // still be run and answer "fast".
  std::this_thread::sleep_for(100ms);
  gate.open();
  auto replies = running.read_all();
  EXPECT_NE(replies.find("\r\n\r\nstuck"), std::string::npos) << replies;
  EXPECT_EQ(replies.find("fast"), std::string::npos) << replies;
  EXPECT_NE(busy.read_all().find("\r\n\r\nstuck"), std::string::npos);
  EXPECT_EQ(server.result(10s), "");
}

// At the bound a new connection closes the one idle longest; with every
// open one busy it is answered 503.
TEST(Server, AtTheConnectionBoundTheLongestIdleIsClosedFirst) {
  Gate gate;
  http::Router router;
  router.add("GET", "/fast", answer("fast"));
  router.add("GET", "/again", answer("again"));
  router.add("GET", "/still", answer("still"));
  router.add("GET", "/stuck", gate.handler("stuck"));
  // Four database workers for three connections: a refusal later on comes from the connection
  // bound, not from a lack of workers.
  Stoppable server(router, {.database = 4, .blocking = 1, .write = 1}, 3);

  std::vector<std::unique_ptr<Client>> open;
  for (int i = 0; i < 3; ++i) {
    open.push_back(std::make_unique<Client>(server.port()));
    open.back()->send(kKeepAlive);
    ASSERT_NE(open.back()->read_until("\r\n\r\nfast").find("fast"), std::string::npos);
  }
  // Served again, the second is now the one idle for the shortest time.
  open[1]->send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_NE(open[1]->read_until("\r\n\r\nagain").find("again"), std::string::npos);
  // From longest idle to shortest the order is now 0, 2, 1, so this fourth connection costs
  // connection 0 its place.
  EXPECT_NE(exchange(server.port(), kGetFast).find("\r\n\r\nfast"), std::string::npos);
  EXPECT_TRUE(closed_by_server(*open[0]));
  std::this_thread::sleep_for(100ms);  // the closed ones are counted out
  // Fills the third place again. The idle order becomes 2, 1 and the new one, so the next exchange
  // closes connection 2 and leaves 1 usable.
  open.push_back(std::make_unique<Client>(server.port()));
  open.back()->send(kKeepAlive);
  ASSERT_NE(open.back()->read_until("\r\n\r\nfast").find("fast"), std::string::npos);
  EXPECT_NE(exchange(server.port(), kGetFast).find("\r\n\r\nfast"), std::string::npos);
  EXPECT_TRUE(closed_by_server(*open[2]));
  open[1]->send("GET /still HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(open[1]->read_until("\r\n\r\nstill").find("still"), std::string::npos);
  open.clear();
  // Lets the server notice the closed clients, so that the busy ones below start from a count of
  // zero.
  std::this_thread::sleep_for(100ms);

  // Three busy connections: a fourth is turned away.
  std::vector<std::unique_ptr<Client>> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(std::make_unique<Client>(server.port()));
    busy.back()->send("GET /stuck HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // Each handler is known to be running before the next client connects, so none of the three
    // counts as idle and can be closed to make room.
    ASSERT_TRUE(gate.wait_entered(i + 1));
  }
  auto refused = exchange(server.port(), kGetFast);
  EXPECT_EQ(status_line(refused), "HTTP/1.1 503 Service Unavailable") << refused;
  gate.open();
  // Those already accepted still get their full answers after the fourth was turned away.
  for (auto& c : busy) EXPECT_NE(c->read_all().find("stuck"), std::string::npos);
}

}  // namespace
