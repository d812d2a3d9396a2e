// The one route table: every URL of the server and its handler.
#pragma once

#include <memory>

#include "http/router.h"
#include "main/app_state.h"
#include "main/chart_library.h"
#include "main/trust.h"

namespace app {

// With the trust options of the process's settings.
http::Router build_router(const AppState& state);
http::Router build_router(const AppState& state, const TrustOptions& trust);
// `chart_library` answers /npm/chart.js; without one the file of the
// settings is read.
http::Router build_router(const AppState& state, const TrustOptions& trust,
                          std::shared_ptr<const ChartLibrary> chart_library);

}  // namespace app
