// What every request handler shares: the database pool, the settings read
// at start-up and the mail sender. Copies are handles on the same objects.
//
// A handler reads a setting as `state.settings->chart_image_service`.
#pragma once

#include <memory>
#include <stop_token>

#include "db/pool.h"
#include "mail/mailer.h"
#include "main/settings.h"
#include "store/overview.h"

namespace app {

struct AppState {
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<const Settings> settings;
  std::shared_ptr<mail::Mailer> mailer;  // the SMTP sender in the server, a recorder in tests
  // Set when the server is asked to stop: long work (a mail batch) ends
  // early and reports what it did not do. Never set in tests that leave it.
  std::stop_token stopping;
  // The home page's counts between reads (store/overview.h).
  std::shared_ptr<store::ClubCountKeeper> club_counts = std::make_shared<store::ClubCountKeeper>();
};

}  // namespace app
