// What every request handler shares: the database pool and the mail sender.
// Copies are handles on the same objects.
#pragma once

#include <memory>

#include "db/pool.h"
#include "mail/mailer.h"

namespace app {

struct AppState {
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<mail::Mailer> mailer;  // the SMTP sender in the server, a recorder in tests
};

}  // namespace app
