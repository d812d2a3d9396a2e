#include "main/app.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "main/routes.h"
#include "support/loopback_client.h"
#include "support/temp_db.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Client;
using testing_support::exchange;
using testing_support::request_text;

class AppTest : public testing_support::TempDbTest {
 protected:
  std::unique_ptr<app::App> start() {
    auto a = std::make_unique<app::App>(*state_.settings, state_.pool, 0, 1);
    if (!a->bind("127.0.0.1", 0).ok()) throw std::runtime_error("bind failed");
    return a;
  }
};

// Serving ends (as on a failure of the listener) while a write waits on a
// lock that another program holds: the App goes only once that write has
// finished with the routes, the cache and the state it uses (under ASan a
// wrong order is a use-after-free in the worker).
TEST_F(AppTest, EndsAfterTheWorkersWhateverTheyStillRun) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  auto app = start();
  auto serving = std::async(std::launch::async, [&] { return app->run(); });
  Client writer(app->port());
  const std::string form = "name=Ann&email=";
  writer.send(
      "POST /players/new HTTP/1.1\r\nHost: x\r\nContent-Type: "
      "application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(form.size()) + "\r\n\r\n" + form);
  std::this_thread::sleep_for(300ms);  // the write waits for the lock
  app->stop();
  EXPECT_EQ(serving.wait_for(5s), std::future_status::ready);
  auto release = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(200ms);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  });
  app.reset();
  release.get();
  sqlite3_close(other);
}

TEST_F(AppTest, AStopIsRequestedOfLongWorkAndServingEndsCleanly) {
  auto app = start();
  auto serving = std::async(std::launch::async, [&] { return app->run(); });
  EXPECT_NE(exchange(app->port(), request_text("GET", "/players")).find("200 OK"),
            std::string::npos);
  EXPECT_FALSE(app->state().stopping.stop_requested());
  app->shutdown();
  ASSERT_EQ(serving.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(serving.get(), "");
  EXPECT_TRUE(app->state().stopping.stop_requested());
}

// Writers wait for the writer turn on their own lane, mail on its own,
// and pages on the database lane: no waiting writer holds a reader's thread.
TEST_F(AppTest, EachRouteRunsOnTheLaneOfWhatItWaitsFor) {
  auto router = app::build_router(state_);
  struct Case {
    const char* method;
    const char* path;
    http::Lane lane;
  } cases[] = {
      {"POST", "/players/new", http::Lane::kWrite},
      {"POST", "/players/1/edit", http::Lane::kWrite},
      {"POST", "/matches/new", http::Lane::kWrite},
      {"POST", "/matches/1/delete", http::Lane::kWrite},
      {"POST", "/matches/1/edit", http::Lane::kWrite},
      {"POST", "/matches/1/remove", http::Lane::kWrite},
      {"POST", "/sessions/1/send", http::Lane::kBlocking},
      {"POST", "/daily/send", http::Lane::kBlocking},
      {"GET", "/players", http::Lane::kDatabase},
      {"GET", "/matches/1/edit", http::Lane::kDatabase},
  };
  for (const auto& c : cases) {
    auto match = router.resolve(c.method, c.path);
    ASSERT_NE(match.handler, nullptr) << c.path;
    EXPECT_EQ(match.lane, c.lane) << c.method << " " << c.path;
  }
}

}  // namespace
