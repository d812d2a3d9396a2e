// Who may change data, decided in one place for every route.
//
// Each route is registered through a GuardedRouter, which puts the same
// guard around every handler, so that routes added later are covered
// without knowing it:
//   - a write (any method but GET and HEAD) that a browser marks as sent by
//     another site is refused with 403 before its handler runs;
//   - with an organiser password set, a write other than logging in or out
//     needs a login; without one it is sent (303) to the login page, which
//     leads back to the page the organiser was on; so do the export (it
//     holds e-mail addresses) and the import page, whose login leads back
//     to themselves;
//   - with a password set, each handler is told the login state that its
//     page's navigation bar shows ("Log in" or "Log out"), so pages differ
//     by it (and say Vary: Cookie);
//   - only the public daily page may be shown in another site's frame.
// Before any of it, a request whose Host is not one of the allowed hosts
// (http/origin.h) is answered 400, whatever its route.
// Without a password nothing needs a login and pages are as without this.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/router.h"
#include "main/auth.h"
#include "main/settings.h"
#include "main/shell.h"

namespace app {

inline constexpr std::string_view kSessionCookie = "rallyboard_session";
inline constexpr const char* kCrossSiteRefusal = "Cross-site request refused";

struct TrustOptions {
  std::string organiser_password;  // empty: no login anywhere
  std::chrono::seconds session_lifetime{std::chrono::hours(kDefaultOrganiserSessionHours)};
  std::vector<std::string> allowed_hosts = Settings{}.allowed_hosts;
  std::vector<std::string> trusted_proxies = {};  // canonical IP text
};

TrustOptions trust_options(const Settings& settings);

// What the guard needs to know of a route, from its method and pattern.
struct RouteRules {
  bool writes = false;
  bool needs_login = false;  // when a password is set
  bool frameable = false;
};
RouteRules route_rules(std::string_view method, std::string_view pattern);

// The client's address: with the peer one of `trusted_proxies`, the
// right-most address of `forwarded_for` (X-Forwarded-For) that is not
// itself a trusted proxy (the left-most when all are), else the peer. A
// list without an address, or with anything but IP addresses (a port, a
// name, "unknown") is not believed: the peer. Empty elements are skipped.
// Canonical IP text (http/ip_address.h).
std::string client_address(std::string_view peer, std::string_view forwarded_for,
                           const std::vector<std::string>& trusted_proxies);

// The organiser's password and login state, shared by the guard and the
// login routes.
class Organiser {
 public:
  explicit Organiser(TrustOptions options);

  bool password_mode() const { return !password_.empty(); }
  const std::string& password() const { return password_; }
  bool logged_in(const http::Request& req, AuthClock::time_point now) const;
  // The address that failed logins are counted and logged under.
  std::string client_address(const http::Request& req) const;

  OrganiserSessions& sessions() { return sessions_; }
  LoginThrottle& throttle() { return throttle_; }

 private:
  std::string password_;
  std::vector<std::string> trusted_proxies_;
  OrganiserSessions sessions_;
  LoginThrottle throttle_;
};

// The answer for a request that may not reach its handler, or none.
std::optional<http::Response> admit(const Organiser& organiser, const RouteRules& rules,
                                    const http::Request& req, bool logged_in);

// What the navigation bar shows for `req`: none without a password, else
// logged in, or logged out with the request's own target to come back to.
LoginState login_state(const Organiser& organiser, const http::Request& req, bool logged_in);

// Adjusts a handler's answer: frameability, and in password mode Vary:
// Cookie on a page.
void finish(const Organiser& organiser, const RouteRules& rules, http::Response& res);

// "/login?next=..." for a write refused for want of a login: back to the
// same-origin page the request was sent from, else to its own target.
std::string login_location(const http::Request& req);

// `next` when it is a path on this server ("/..." but not "//..." or
// "/\..."), printable ASCII only; otherwise "/". Keeps the login from
// sending anyone to another site.
std::string local_path_or_root(std::string_view next);

// A handler that renders a page: the request and the login state its
// navigation bar is to show.
using PageHandler = std::function<http::Response(const http::Request&, const LoginState&)>;

// Registers routes on `router` with the guard around each handler, and
// gives it the host check of `allowed_hosts`.
class GuardedRouter {
 public:
  GuardedRouter(http::Router& router, std::shared_ptr<Organiser> organiser,
                const std::vector<std::string>& allowed_hosts);

  // A cache key is extended by the login state in password mode, since
  // the pages differ by it (and, logged out, by the target the "Log in"
  // link leads back to).
  // `when_busy` answers instead when the lane has no room (see
  // http::Router::add), behind the same guard.
  void add(std::string_view method, std::string_view pattern, PageHandler handler,
           http::Lane lane = http::Lane::kDatabase, http::CacheRule cache = {},
           PageHandler when_busy = {});
  // For a handler whose answer shows no navigation bar.
  void add(std::string_view method, std::string_view pattern, http::Handler handler,
           http::Lane lane = http::Lane::kDatabase, http::CacheRule cache = {},
           http::Handler when_busy = {});

 private:
  http::Router& router_;
  std::shared_ptr<Organiser> organiser_;
};

}  // namespace app
