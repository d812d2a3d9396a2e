// Seasons: the list with each format's winners and the form of a new
// season (GET and POST /seasons), one season's standings with its rename
// and end forms (GET /seasons/:id, POST /seasons/:id/rename and /end).
// A form that cannot be stored as posted (no name, a day that is no date,
// a last day before the first, days shared with another season) is shown
// again as typed with the reason, status 422.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "common/request_context.h"
#include "http/decode.h"
#include "http/response.h"
#include "main/app_state.h"
#include "main/shell.h"

namespace app {

struct NewSeason {
  std::string name;
  std::string first_day;
  std::optional<std::string> last_day;  // absent or empty: open
  static constexpr auto fields() {
    return std::tuple{http::field("name", &NewSeason::name),
                      http::field("first_day", &NewSeason::first_day),
                      http::field("last_day", &NewSeason::last_day)};
  }
};

struct RenameSeason {
  std::string name;
  static constexpr auto fields() { return std::tuple{http::field("name", &RenameSeason::name)}; }
};

struct EndSeason {
  std::string last_day;
  static constexpr auto fields() {
    return std::tuple{http::field("last_day", &EndSeason::last_day)};
  }
};

http::Response seasons_list_handler(const common::RequestContext& ctx, const AppState& state,
                                    const LoginState& login = {});  // GET /seasons
http::Response create_season(const common::RequestContext& ctx, const AppState& state,
                             const NewSeason& form, const LoginState& login = {});  // POST /seasons
http::Response season_handler(const common::RequestContext& ctx, const AppState& state,
                              std::int64_t id, const LoginState& login = {});  // GET /seasons/:id
http::Response rename_season(const common::RequestContext& ctx, const AppState& state,
                             std::int64_t id, const RenameSeason& form,
                             const LoginState& login = {});  // POST /seasons/:id/rename
http::Response end_season(const common::RequestContext& ctx, const AppState& state, std::int64_t id,
                          const EndSeason& form,
                          const LoginState& login = {});  // POST /seasons/:id/end

// Today's UTC date "YYYY-MM-DD": the day of the matches being recorded now.
std::string today_utc();

}  // namespace app
