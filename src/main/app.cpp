#include "main/app.h"

#include <chrono>
#include <optional>

#include "db/migrations.h"
#include "mail/smtp_mailer.h"
#include "main/chart_images.h"
#include "main/routes.h"

namespace app {

namespace {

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
static_assert(std::chrono::seconds(kDefaultSmtpBatchSeconds) == mail::kDefaultBatchTime);

// The version that stamps kept answers, and what changed since, by tag
// (see db::Pool::data_version).
http::AnswerCache::VersionSource data_version_of(std::shared_ptr<db::Pool> pool) {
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

AppState state_of(const Settings& settings, std::shared_ptr<db::Pool> pool,
                  std::stop_token stopping) {
  return AppState{
      .pool = std::move(pool),
      .settings = std::make_shared<const Settings>(settings),
      .mailer = smtp_mailer(settings),
      .stopping = std::move(stopping),
  };
}

}  // namespace

http::Workers workers_for(const Settings& settings) {
  http::Workers workers;
  // A worker for each pooled connection: a page's worker then always finds
  // one free (see http::Workers); images are drawn on a lane of their own,
  // with room for more requests than drawings at once, so that one beyond
  // those is refused at once rather than queued.
  workers.database = db::kPoolSize;
  static_assert(http::Workers{}.drawing > ChartImages::kMaxDrawings);
  workers.max_queued = settings.max_queued_requests;
  workers.max_queued_blocking = settings.max_queued_sends;
  return workers;
}

App::App(const Settings& settings, std::shared_ptr<db::Pool> pool, std::size_t max_connections,
         std::size_t io_threads)
    : state_(state_of(settings, std::move(pool), stop_.get_token())),
      chart_library_(ChartLibrary::load(settings.chart_library_file)),
      router_(build_router(state_, trust_options(settings), chart_library_)),
      cache_(settings.response_cache_bytes, data_version_of(state_.pool), changes_of(state_.pool)),
      runtime_(io_threads, workers_for(settings)),
      server_(runtime_, router_, settings.response_cache_bytes > 0 ? &cache_ : nullptr,
              max_connections == 0 ? http::kUnlimited : max_connections) {}

void App::stop_on_signals() {
  server_.stop_on_signals([this] { stop_.request_stop(); });
}

void App::shutdown() {
  stop_.request_stop();
  server_.shutdown();
}

}  // namespace app
