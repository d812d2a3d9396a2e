// The answer cache changes no answer: every kept route, read from a server
// with the cache and from one without it on the same file, gives the same
// bytes (but for the ETag line), plain and gzipped, whoever wrote last and
// whatever the write touched: this server or another program.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/migrations.h"
#include "http/answer_cache.h"
#include "http/server.h"
#include "main/routes.h"
#include "support/loopback_client.h"
#include "support/pool_peer.h"
#include "support/temp_db.h"

namespace {

using namespace std::chrono_literals;
using testing_support::exchange;
using testing_support::header_value;
using testing_support::request_text;

http::AnswerCache::VersionSource version_of(std::shared_ptr<db::Pool> pool) {
  return [pool](db::Pool::Clock::time_point asked) -> std::optional<http::AnswerCache::Version> {
    auto v = pool->data_version(asked);
    if (!v) return std::nullopt;
    return v->stamp;
  };
}
http::AnswerCache::ChangeCheck changes_of(std::shared_ptr<db::Pool> pool) {
  return [pool](http::AnswerCache::Version since, const http::AnswerCache::Tags& tags) {
    return pool->unchanged_since(db::DataVersion{since}, tags);
  };
}

// The real route table on an ephemeral port, with or without a cache.
class Serving {
 public:
  Serving(const app::AppState& state, std::size_t cache_bytes, std::size_t database_workers = 4)
      : router_(app::build_router(state)),
        cache_(cache_bytes, version_of(state.pool), changes_of(state.pool)),
        runtime_(2, http::Workers{database_workers, 1}),
        server_(runtime_, router_, cache_bytes > 0 ? &cache_ : nullptr) {
    if (!server_.bind("127.0.0.1", 0).ok()) throw std::runtime_error("bind failed");
    serving_ = std::thread([this] { server_.run(); });
  }
  ~Serving() {
    server_.stop();
    serving_.join();
  }
  std::string get(const std::string& target, const std::string& method = "GET",
                  const std::string& headers = "") const {
    return exchange(server_.port(), request_text(method, target, headers));
  }
  std::string post(const std::string& target, const std::string& form) const {
    return exchange(server_.port(),
                    "POST " + target +
                        " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                        std::to_string(form.size()) + "\r\n\r\n" + form);
  }
  // GET and HEAD on a connection kept open, then a GET that closes it:
  // the three replies as they came.
  std::string get_kept_open(const std::string& target) const {
    const std::string open = " " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    return exchange(server_.port(), "GET" + open + "HEAD" + open + request_text("GET", target));
  }
  const http::AnswerCache& cache() const { return cache_; }

 private:
  http::Router router_;
  http::AnswerCache cache_;
  http::Runtime runtime_;
  http::Server server_;
  std::thread serving_;
};

std::string status_of(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

std::string without_etag(std::string reply) {
  for (auto at = reply.find("\r\nETag: "); at != std::string::npos;
       at = reply.find("\r\nETag: ", at)) {
    reply.erase(at, reply.find("\r\n", at + 2) - at);
  }
  return reply;
}

// A reply with its gzipped (or brotli) body inflated and without its
// Content-Length: compressed at another level, the same answer. A brotli
// reply's coding is then named gzip, to compare it with a gzipped one.
std::string inflated(const std::string& reply) {
  auto split = reply.find("\r\n\r\n");
  std::string head = reply.substr(0, split + 2), body = reply.substr(split + 4);
  if (header_value(reply, "Content-Encoding") == "br") {
    std::string out(64 << 20, '\0');
    std::size_t length = out.size();
    if (BrotliDecoderDecompress(body.size(), reinterpret_cast<const std::uint8_t*>(body.data()),
                                &length, reinterpret_cast<std::uint8_t*>(out.data())) !=
        BROTLI_DECODER_RESULT_SUCCESS) {
      return "not one whole brotli stream";
    }
    body = out.substr(0, length);
    auto at = head.find("\r\nContent-Encoding: br\r\n");
    head.replace(at, 24, "\r\nContent-Encoding: gzip\r\n");
  }
  if (header_value(reply, "Content-Encoding") == "gzip") {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return "inflate failed";
    std::string out(64 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(body.data());
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return "not one whole gzip member";
    body = std::move(out);
  }
  auto at = head.find("Content-Length: ");
  if (at != std::string::npos) head.erase(at, head.find("\r\n", at) + 2 - at);
  return head + "\r\n" + body;
}

// Where two replies part, for a failure message that fits a screen.
::testing::AssertionResult same_reply(const std::string& cached, const std::string& plain) {
  if (cached == plain) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < cached.size() && at < plain.size() && cached[at] == plain[at]) ++at;
  auto from = at < 40 ? 0 : at - 40;
  return ::testing::AssertionFailure()
         << "replies part at byte " << at << ": cached \"" << cached.substr(from, 80) << "\" vs \""
         << plain.substr(from, 80) << "\"";
}

class CachedRoutes : public testing_support::TempDbTest {
 protected:
  // A write by another program on the same file, committed before it returns.
  void external_write(const std::string& sql) {
    std::string command =
        "/usr/bin/python3 -c \"import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
        "c.execute('PRAGMA foreign_keys=ON'); c.execute(sys.argv[2]); c.commit()\" '" +
        path_ + "' \"" + sql + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << sql;
  }
};

const std::vector<std::string> kReadTargets = {
    "/",
    "/leaderboard",
    "/players",
    "/players/1",
    "/players/2",
    "/players/5",
    "/players/6",
    "/players/999",
    "/players/1/edit",
    "/players/5/edit",
    "/players/6/edit",
    "/players/999/edit",
    "/matches",
    "/matches/new",
    "/matches/1/edit",
    "/matches/2/edit",
    "/matches/3/edit",
    "/balance",
    "/balance?p1=1&p2=2&p3=3&p4=4",
    "/sessions",
    "/sessions/1/preview",
    "/sessions/2/preview",
    "/sessions/999/preview",
    "/daily",
    "/daily/public",
    "/api/leaderboard",
    "/api/players",
};

TEST_F(CachedRoutes, AnswerByteForByteAsWithoutTheCacheAcrossWritesFromAnywhere) {
  for (const char* name : {"Ann", "Bob", "Cy", "Dee", "Eve"}) add_player(name);
  insert_match("doubles", 11, 7,
               {{1, 1, 20, 1520}, {2, 1, 20, 1520}, {3, 2, -20, 1480}, {4, 2, -20, 1480}});
  auto other_pool = db::create_pool(path_);
  ASSERT_TRUE(other_pool.ok());
  app::AppState plain_state = state_;
  plain_state.pool = *other_pool;

  Serving cached(state_, 8 << 20);
  Serving plain(plain_state, 0);
  const std::string gzip = "Accept-Encoding: gzip\r\n";
  auto compare_all = [&](const std::string& after) {
    for (const auto& target : kReadTargets) {
      auto expected = plain.get(target);
      auto first = cached.get(target);   // a miss after a write, or still kept
      auto second = cached.get(target);  // a hit
      EXPECT_TRUE(same_reply(without_etag(first), expected)) << target << " after " << after;
      EXPECT_TRUE(same_reply(without_etag(second), expected)) << target << " (hit) after " << after;
      EXPECT_TRUE(same_reply(without_etag(cached.get(target, "HEAD")), plain.get(target, "HEAD")))
          << target << " after " << after;
      EXPECT_TRUE(
          same_reply(without_etag(cached.get_kept_open(target)), plain.get_kept_open(target)))
          << target << " on a connection kept open after " << after;
      // The kept copy gzipped once, against the plain server's per answer
      // (at another level) and the plain answer itself.
      auto packed = plain.get(target, "GET", gzip);
      auto kept_packed = inflated(without_etag(cached.get(target, "GET", gzip)));
      EXPECT_TRUE(same_reply(kept_packed, inflated(packed)))
          << target << " gzipped after " << after;
      EXPECT_EQ(kept_packed.substr(kept_packed.find("\r\n\r\n")),
                expected.substr(expected.find("\r\n\r\n")))
          << target << " gzipped after " << after;
      // The kept copy in brotli, for a client that prefers it: the same
      // answer as the gzipped one but for its coding.
      auto in_brotli = cached.get(target, "GET", "Accept-Encoding: gzip;q=0.5, br\r\n");
      EXPECT_TRUE(same_reply(inflated(without_etag(in_brotli)), kept_packed))
          << target << " in brotli after " << after;
      if (status_of(expected) == "HTTP/1.1 200 OK") {
        EXPECT_FALSE(header_value(second, "ETag").empty()) << target << " kept after " << after;
        const bool large = expected.size() - expected.find("\r\n\r\n") >= 1024 + 4;
        EXPECT_EQ(header_value(packed, "Content-Encoding"), large ? "gzip" : "") << target;
        EXPECT_EQ(header_value(in_brotli, "Content-Encoding"), large ? "br" : "") << target;
      }
    }
  };

  compare_all("the start");
  const std::vector<std::pair<std::string, std::function<void()>>> writes = {
      {"a match recorded here",
       [&] {
         EXPECT_EQ(status_of(cached.post("/matches/new",
                                         "match_type=doubles&team1_player1=1&team1_player2=3&"
                                         "team2_player1=2&team2_player2=4&team1_score=11&"
                                         "team2_score=9")),
                   "HTTP/1.1 303 See Other");
       }},
      {"a rating changed elsewhere",
       [&] {
         external_write("UPDATE players SET singles_rating = singles_rating + 7 WHERE id = 2");
       }},
      {"a player added here",
       [&] {
         EXPECT_EQ(status_of(cached.post("/players/new", "name=Fay&email=fay%40x.org")),
                   "HTTP/1.1 303 See Other");
       }},
      {"a player added elsewhere",
       [&] { external_write("INSERT INTO players (name, email) VALUES ('Gus', 'gus@x.org')"); }},
      {"a player edited here",
       [&] {
         EXPECT_EQ(status_of(cached.post("/players/1/edit",
                                         "name=Ann+B&email=&singles_rating=1600&"
                                         "doubles_rating=1400")),
                   "HTTP/1.1 303 See Other");
       }},
      {"a rating set here, the name kept",
       [&] {
         EXPECT_EQ(status_of(cached.post("/players/2/edit",
                                         "name=Bob&email=bob%40x.org&singles_rating=1555&"
                                         "doubles_rating=1444")),
                   "HTTP/1.1 303 See Other");
       }},
      {"a match corrected here",
       [&] {
         EXPECT_EQ(status_of(cached.post("/matches/2/edit",
                                         "match_type=singles&team1_player1=1&team1_player2=&"
                                         "team2_player1=5&team2_player2=&team1_score=11&"
                                         "team2_score=3")),
                   "HTTP/1.1 303 See Other");
       }},
      {"a singles match recorded here",
       [&] {
         EXPECT_EQ(status_of(cached.post("/matches/new",
                                         "match_type=singles&team1_player1=5&team2_player1=6&"
                                         "team1_score=11&team2_score=8")),
                   "HTTP/1.1 303 See Other");
       }},
      {"a match removed here",
       [&] {
         EXPECT_EQ(status_of(cached.post("/matches/3/remove", "")), "HTTP/1.1 303 See Other");
       }},
      {"a match recorded elsewhere",
       [&] {
         external_write(
             "INSERT INTO matches (session_id, match_type, team1_score, team2_score) "
             "VALUES (1, 'singles', 5, 11)");
       }},
      {"a match deleted here",
       [&] {
         EXPECT_EQ(status_of(cached.post("/matches/2/delete", "")), "HTTP/1.1 303 See Other");
       }},
      {"a match deleted elsewhere", [&] { external_write("DELETE FROM matches WHERE id = 1"); }},
  };
  for (const auto& [what, write] : writes) {
    write();
    compare_all(what);
  }
  EXPECT_GT(cached.cache().entries(), kReadTargets.size() / 2);
}

// A write leaves kept what it did not touch: the same answer (its tag
// unchanged) for the profiles of players outside a recording, while every
// page that shows what it wrote is read again; a write by another program
// reaches everything.
TEST_F(CachedRoutes, AWriteLeavesKeptWhatItDidNotTouch) {
  for (const char* name : {"Ann", "Bob", "Cy", "Dee", "Eve"}) add_player(name);
  insert_match("doubles", 11, 7,
               {{1, 1, 20, 1520}, {2, 1, 20, 1520}, {3, 2, -20, 1480}, {4, 2, -20, 1480}});
  Serving cached(state_, 8 << 20);
  const std::vector<std::string> targets = {
      "/players/5",   "/players/5/edit", "/players/1", "/players/2/edit",
      "/leaderboard", "/matches",        "/",          "/sessions"};
  auto tags_now = [&] {
    std::map<std::string, std::string> tags;
    for (const auto& t : targets) tags[t] = header_value(cached.get(t), "ETag");
    return tags;
  };
  struct Case {
    std::string write;
    std::function<void()> run;
    std::set<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"a recording among players 1 to 4",
       [&] {
         cached.post("/matches/new",
                     "match_type=doubles&team1_player1=1&team1_player2=3&team2_player1=2&"
                     "team2_player2=4&team1_score=11&team2_score=9");
       },
       {"/players/5", "/players/5/edit"}},
      {"a rating of player 2 set by hand",
       [&] {
         cached.post("/players/2/edit", "name=Bob&email=&singles_rating=1555&doubles_rating=1444");
       },
       // The history's player filter lists every player: it goes stale too.
       {"/players/5", "/players/5/edit", "/players/1", "/sessions"}},
      {"a write elsewhere",
       [&] { external_write("UPDATE sessions SET notes = 'x' WHERE id = 1"); },
       {}},
  };
  for (const auto& c : cases) {
    auto before = tags_now();
    c.run();
    auto after = tags_now();
    for (const auto& t : targets) {
      ASSERT_FALSE(before[t].empty()) << t;
      EXPECT_EQ(after[t] == before[t], c.kept.count(t) > 0) << t << " after " << c.write;
    }
  }
}

// A read that fails (here: no connection within the wait) renders an empty
// page with 200, which must not be given out again once the fault is over,
// even though the data never changed.
TEST_F(CachedRoutes, AnAnswerOverAFailedReadIsNotKept) {
  add_player("Ann");
  auto narrow = db::Pool::open(path_, 1, 100ms);
  ASSERT_TRUE(narrow.ok());
  app::AppState state = state_;
  state.pool = *narrow;
  Serving cached(state, 8 << 20);

  auto healthy = cached.get("/api/players");
  ASSERT_NE(healthy.find("Ann"), std::string::npos) << healthy;
  EXPECT_TRUE((*narrow)->data_version().has_value());
  {
    auto held = db::PoolPeer::acquire(**narrow);  // the only connection
    ASSERT_TRUE(held.ok());
    // A write elsewhere moves the version, so the next read is a miss.
    external_write("INSERT INTO players (name) VALUES ('Bob')");
    auto during = cached.get("/api/players");
    EXPECT_EQ(status_of(during), "HTTP/1.1 200 OK");
    EXPECT_EQ(during.substr(during.find("\r\n\r\n") + 4), "[]");
    EXPECT_EQ(header_value(during, "ETag"), "");
  }
  auto after = cached.get("/api/players");
  EXPECT_NE(after.find("Bob"), std::string::npos) << after;
  EXPECT_FALSE(header_value(after, "ETag").empty());
}

// Every read page marks its own answer: with no connection to be had, a
// listing answers 200 over empty lists and a page of one record 500, and
// none of them is kept.
TEST_F(CachedRoutes, NoPageKeepsAnAnswerReadWithoutAConnection) {
  for (const char* name : {"Ann", "Bob", "Cy", "Dee"}) add_player(name);
  insert_match("doubles", 11, 7,
               {{1, 1, 20, 1520}, {2, 1, 20, 1520}, {3, 2, -20, 1480}, {4, 2, -20, 1480}});
  auto narrow = db::Pool::open(path_, 1, 50ms);
  ASSERT_TRUE(narrow.ok());
  app::AppState state = state_;
  state.pool = *narrow;
  Serving cached(state, 8 << 20);
  auto held = db::PoolPeer::acquire(**narrow);
  ASSERT_TRUE(held.ok());
  for (const auto& target : kReadTargets) {
    auto reply = cached.get(target);
    auto status = status_of(reply);
    EXPECT_TRUE(status == "HTTP/1.1 200 OK" || status == "HTTP/1.1 500 Internal Server Error")
        << target << ": " << status;
    EXPECT_EQ(header_value(reply, "ETag"), "") << target;
  }
}

// A statement that fails inside an otherwise good read (here: the
// participants' table gone) leaves that page's answer unkept, while a page
// whose reads all went through is kept as ever.
TEST_F(CachedRoutes, AnAnswerWithAFailedPieceIsNotKept) {
  for (const char* name : {"Ann", "Bob", "Cy", "Dee"}) add_player(name);
  insert_match("doubles", 11, 7,
               {{1, 1, 20, 1520}, {2, 1, 20, 1520}, {3, 2, -20, 1480}, {4, 2, -20, 1480}});
  Serving cached(state_, 8 << 20);
  external_write("ALTER TABLE match_participants RENAME TO participants_gone");
  struct Case {
    const char* target;
    bool kept;
  };
  for (const Case& c : {
           Case{"/", true},
           Case{"/players", true},
           Case{"/players/1", false},  // the latest ratings, read from the participants
           Case{"/matches", false},
           Case{"/leaderboard", false},
           Case{"/api/leaderboard", false},
           Case{"/sessions", true},
           Case{"/sessions/1/preview", false},
           Case{"/daily?date=2024-01-01", false},
           Case{"/daily/public?date=2024-01-01", false},
       }) {
    auto reply = cached.get(c.target);
    EXPECT_EQ(status_of(reply), "HTTP/1.1 200 OK") << c.target;
    EXPECT_EQ(header_value(reply, "ETag").empty(), !c.kept) << c.target;
  }
}

// In WAL mode a commit leaves the file's change counter alone, so no
// version can be told: nothing is kept and every write shows at once.
TEST_F(CachedRoutes, NothingIsKeptOnADatabaseInWalMode) {
  add_player("Ann");
  external_write("PRAGMA journal_mode=WAL");
  Serving cached(state_, 8 << 20);
  auto first = cached.get("/api/players");
  ASSERT_NE(first.find("Ann"), std::string::npos) << first;
  EXPECT_EQ(header_value(first, "ETag"), "");
  external_write("INSERT INTO players (name) VALUES ('Bob')");
  auto after = cached.get("/api/players");
  EXPECT_NE(after.find("Bob"), std::string::npos) << after;
  EXPECT_EQ(cached.cache().entries(), 0u);
}

// Preconditions apply to 2xx answers only: a kept 404 has no tag to match.
TEST_F(CachedRoutes, AMissingPageNeverAnswersNotModified) {
  add_player("Ann");
  Serving cached(state_, 8 << 20);
  for (int i = 0; i < 2; ++i) {
    auto reply = cached.get("/players/999", "GET", "If-None-Match: *\r\n");
    EXPECT_EQ(status_of(reply), "HTTP/1.1 404 Not Found") << i;
    EXPECT_EQ(header_value(reply, "ETag"), "") << i;
  }
  auto page = cached.get("/players/1", "GET", "If-None-Match: *\r\n");
  EXPECT_EQ(status_of(page), "HTTP/1.1 304 Not Modified") << "a kept page still revalidates";
}

// A kept page has a tag per encoding: a client revalidates the copy it
// holds, and a 304 for the gzipped copy says that it varies.
TEST_F(CachedRoutes, EachEncodingRevalidatesWithItsOwnTag) {
  for (int i = 0; i < 30; ++i) add_player("Player " + std::to_string(i));
  Serving cached(state_, 8 << 20);
  const std::string gzip = "Accept-Encoding: gzip, br;q=0.9\r\n";
  const std::string brotli = "Accept-Encoding: gzip;q=0.9, br\r\n";
  auto plain = cached.get("/players");
  auto packed = cached.get("/players", "GET", gzip);
  auto in_brotli = cached.get("/players", "GET", brotli);
  ASSERT_EQ(header_value(packed, "Content-Encoding"), "gzip");
  EXPECT_EQ(header_value(plain, "Content-Encoding"), "");
  auto plain_tag = header_value(plain, "ETag"), packed_tag = header_value(packed, "ETag");
  ASSERT_FALSE(plain_tag.empty());
  ASSERT_FALSE(packed_tag.empty());
  EXPECT_NE(plain_tag, packed_tag);
  ASSERT_EQ(header_value(in_brotli, "Content-Encoding"), "br");
  auto brotli_tag = header_value(in_brotli, "ETag");
  EXPECT_NE(brotli_tag, packed_tag);
  EXPECT_NE(brotli_tag, plain_tag);
  EXPECT_EQ(
      status_of(cached.get("/players", "GET", brotli + "If-None-Match: " + brotli_tag + "\r\n")),
      "HTTP/1.1 304 Not Modified");
  EXPECT_EQ(
      status_of(cached.get("/players", "GET", gzip + "If-None-Match: " + brotli_tag + "\r\n")),
      "HTTP/1.1 200 OK")
      << "the brotli copy's tag does not stand for the gzipped one";

  auto again = cached.get("/players", "GET", gzip + "If-None-Match: " + packed_tag + "\r\n");
  EXPECT_EQ(status_of(again), "HTTP/1.1 304 Not Modified");
  EXPECT_EQ(header_value(again, "Vary"), "Accept-Encoding");
  EXPECT_EQ(status_of(cached.get("/players", "GET", "If-None-Match: " + packed_tag + "\r\n")),
            "HTTP/1.1 200 OK")
      << "the gzipped copy's tag does not stand for the plain one";
  EXPECT_EQ(
      status_of(cached.get("/players", "GET",
                           "Accept-Encoding: gzip;q=0\r\nIf-None-Match: " + plain_tag + "\r\n")),
      "HTTP/1.1 304 Not Modified");
}

// With an organiser password the pages differ by login state (and, logged
// out, by the target the "Log in" link leads back to): each state and
// target gets its own answer.
TEST_F(CachedRoutes, KeepOneAnswerPerLoginState) {
  add_player("Ann");
  auto settings = std::make_shared<app::Settings>();
  settings->organiser_password = "correct horse";
  app::AppState state = state_;
  state.settings = settings;
  auto other_pool = db::create_pool(path_);
  ASSERT_TRUE(other_pool.ok());
  app::AppState plain_state = state;
  plain_state.pool = *other_pool;
  Serving cached(state, 8 << 20);
  Serving plain(plain_state, 0);

  auto login = cached.post("/login", "password=correct+horse");
  auto cookie = header_value(login, "Set-Cookie");
  cookie = cookie.substr(0, cookie.find(';'));
  ASSERT_FALSE(cookie.empty()) << login;
  const std::string as_organiser = "Cookie: " + cookie + "\r\n";
  // Logged out, the controls are "Log in to record": neither page may reach the other.
  for (const std::string target :
       {"/", "/players", "/players?x=1", "/daily", "/players/1", "/matches", "/matches/new"}) {
    auto in = cached.get(target, "GET", as_organiser);
    EXPECT_NE(in.find("Log out"), std::string::npos) << target;
    EXPECT_EQ(in.find("Log in to record"), std::string::npos) << target;
    for (int i = 0; i < 2; ++i) {
      auto out = cached.get(target);
      EXPECT_EQ(out.find("Log out"), std::string::npos) << target;
      EXPECT_NE(out.find("Log in to record"), std::string::npos) << target;
      EXPECT_TRUE(same_reply(without_etag(out), plain.get(target))) << target;
    }
    auto again = cached.get(target, "GET", as_organiser);
    EXPECT_NE(again.find("Log out"), std::string::npos) << target;
    EXPECT_EQ(again.find("Log in to record"), std::string::npos) << target;
  }
}

// Requests queued behind workers that wait for the database fail at their
// own arrival + the wait, not one wait after another: with one worker and
// 20 requests, not after 20 waits of 200 ms.
TEST_F(CachedRoutes, QueuedRequestsFailAtTheirArrivalPlusTheWait) {
  add_player("Ann");
  auto narrow = db::Pool::open(path_, 1, 200ms);
  ASSERT_TRUE(narrow.ok());
  app::AppState state = state_;
  state.pool = *narrow;
  Serving plain(state, 0, 1);
  auto held = db::PoolPeer::acquire(**narrow);
  ASSERT_TRUE(held.ok());

  auto start = std::chrono::steady_clock::now();
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < 20; ++i) {
    replies.push_back(std::async(std::launch::async, [&] { return plain.get("/players/1"); }));
  }
  for (auto& r : replies) {
    EXPECT_EQ(status_of(r.get()), "HTTP/1.1 500 Internal Server Error");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
