#include "main/startup.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "db/migrations.h"
#include "http/answer_cache.h"
#include "mail/smtp_mailer.h"
#include "main/routes.h"

namespace app {

namespace {

constexpr unsigned short kPort = 3000;
constexpr const char* kBaseUrl = "http://localhost:3000";

static_assert(std::chrono::seconds(kDefaultSmtpBatchSeconds) == mail::kDefaultBatchTime);

// Missing mail settings do not stop the server: the send routes report them.
std::shared_ptr<mail::Mailer> smtp_mailer(const Settings& s) {
  return std::make_shared<mail::SmtpMailer>(mail::SmtpSettings{
      .relay_host = s.smtp_relay_host,
      .port = s.smtp_port,
      .sender_address = s.smtp_sender_address,
      .password = s.smtp_password,
      .ca_file = s.smtp_ca_file,
      .batch_time = std::chrono::seconds(s.smtp_batch_seconds),
  });
}

// The version that tags kept answers: this server's commits and the file's
// change counter (see db::Pool::data_version).
http::AnswerCache::VersionSource data_version_of(std::shared_ptr<db::Pool> pool) {
  return [pool]() -> std::optional<http::AnswerCache::Version> {
    auto v = pool->data_version();
    if (!v) return std::nullopt;
    return http::AnswerCache::Version{v->own_commits, v->file_counter};
  };
}

}  // namespace

void tune_allocator() {
  // glibc gives a thread's free heap top back to the system once it exceeds
  // the trim threshold (128 KiB by default), which with pages of tens of
  // kilobytes built on many threads meant an madvise and its TLB flushes
  // after nearly every request. Above a few pages' worth it stays.
  constexpr int kTrimThreshold = 4 * 1024 * 1024;
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

int run_server(http::Runtime& runtime, const Settings& settings) {
  std::printf("Starting Rallyboard Tracker Server on port 3000...\n\n");

  auto pool = db::create_pool(settings.database_path);
  if (!pool) {
    std::fprintf(stderr, "Failed to create database pool: %s\n", pool.error().message.c_str());
    return 1;
  }
  const AppState state{
      .pool = *pool,
      .settings = std::make_shared<const Settings>(settings),
      .mailer = smtp_mailer(settings),
      .stopping = {},
  };
  const http::Router router = build_router(state);

  http::AnswerCache cache(settings.response_cache_bytes, data_version_of(state.pool));
  http::Server server(runtime, router, settings.response_cache_bytes > 0 ? &cache : nullptr);
  if (auto bound = server.bind("0.0.0.0", kPort); !bound) {
    std::fprintf(stderr, "Failed to bind 0.0.0.0:%u: %s\n", unsigned{kPort}, bound.error().c_str());
    return 1;
  }

  std::printf("✅ Server running at %s\n", kBaseUrl);
  std::printf("📊 Leaderboard: %s/leaderboard\n", kBaseUrl);
  std::printf("📜 Match History: %s/matches\n", kBaseUrl);
  std::printf("👥 Players: %s/players\n", kBaseUrl);
  std::printf("⚖️  Team Balancer: %s/balance\n", kBaseUrl);
  std::printf("➕ Add Player: %s/players/new\n", kBaseUrl);
  std::printf("🎾 Record Match: %s/matches/new\n\n", kBaseUrl);
  std::fflush(stdout);

  std::string why = server.run();
  std::fprintf(stderr, "Server error: %s\n", why.c_str());
  return 1;
}

}  // namespace app
