// What every request handler shares: the database pool. Copies are handles
// on the same pool.
#pragma once

#include <memory>

#include "db/pool.h"

namespace app {

struct AppState {
  std::shared_ptr<db::Pool> pool;
};

}  // namespace app
