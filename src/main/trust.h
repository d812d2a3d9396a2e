// Who may change data, decided in one place for every route.
//
// Each route is registered through a GuardedRouter, which puts the same
// guard around every handler, so that routes added later are covered
// without knowing it:
//   - a write (any method but GET and HEAD) that a browser marks as sent by
//     another site is refused with 403 before its handler runs;
//   - with an organiser password set, a write other than logging in or out
//     needs a login; without one it is sent (303) to the login page, which
//     leads back to the page the organiser was on;
//   - with a password set, pages show "Log in" or "Log out" in the
//     navigation bar, so they differ by login state (and say Vary: Cookie);
//   - only the public daily page may be shown in another site's frame.
// Without a password nothing needs a login and pages are as without this.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/router.h"
#include "main/auth.h"
#include "main/settings.h"

namespace app {

inline constexpr std::string_view kSessionCookie = "rallyboard_session";
inline constexpr const char* kCrossSiteRefusal = "Cross-site request refused";

struct TrustOptions {
  std::string organiser_password;  // empty: no login anywhere
  std::chrono::seconds session_lifetime{std::chrono::hours(kDefaultOrganiserSessionHours)};
};

TrustOptions trust_options(const Settings& settings);

// What the guard needs to know of a route, from its method and pattern.
struct RouteRules {
  bool writes = false;
  bool needs_login = false;  // when a password is set
  bool frameable = false;
};
RouteRules route_rules(std::string_view method, std::string_view pattern);

// The organiser's password and login state, shared by the guard and the
// login routes.
class Organiser {
 public:
  explicit Organiser(TrustOptions options);

  bool password_mode() const { return !password_.empty(); }
  const std::string& password() const { return password_; }
  bool logged_in(const http::Request& req, AuthClock::time_point now) const;

  OrganiserSessions& sessions() { return sessions_; }
  LoginThrottle& throttle() { return throttle_; }

 private:
  std::string password_;
  OrganiserSessions sessions_;
  LoginThrottle throttle_;
};

// The answer for a request that may not reach its handler, or none.
std::optional<http::Response> admit(const Organiser& organiser, const RouteRules& rules,
                                    const http::Request& req, bool logged_in);

// Adjusts a handler's answer to the request for `target`: frameability,
// and in password mode the navigation bar's "Log in" / "Log out".
void finish(const Organiser& organiser, const RouteRules& rules, std::string_view target,
            bool logged_in, http::Response& res);

// "/login?next=..." for a write refused for want of a login: back to the
// same-origin page the request was sent from, else to its own target.
std::string login_location(const http::Request& req);

// `next` when it is a path on this server ("/..." but not "//..." or
// "/\..."), printable ASCII only; otherwise "/". Keeps the login from
// sending anyone to another site.
std::string local_path_or_root(std::string_view next);

// Registers routes on `router` with the guard around each handler.
class GuardedRouter {
 public:
  GuardedRouter(http::Router& router, std::shared_ptr<Organiser> organiser)
      : router_(router), organiser_(std::move(organiser)) {}

  // A cache key is extended by the login state in password mode, since
  // the pages differ by it (and, logged out, by the target the "Log in"
  // link leads back to).
  void add(std::string_view method, std::string_view pattern, http::Handler handler,
           http::Lane lane = http::Lane::database, http::CacheKey cache_key = {},
           http::Handler when_busy = {});

 private:
  http::Router& router_;
  std::shared_ptr<Organiser> organiser_;
};

}  // namespace app
