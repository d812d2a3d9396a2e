/*
 * Turns a route's method and pattern into fixed rules when the route is registered, and wraps its
 * handler so that a request passes the login lookup, the refusal test, the handler and the final
 * adjustment of the answer, in that order. Wrapped handlers and cache keys share ownership of one
 * Organiser, so a change in its sessions counts for the next request on each guarded route. The
 * free functions keep no state and work from their arguments alone.
 */
#include "main/trust.h"

#include <algorithm>

#include "http/ascii.h"
#include "http/ip_address.h"
#include "http/origin.h"
#include "main/html.h"
#include "main/notice.h"

namespace app {

namespace {

// Measured before percent encoding, which can make the link longer than this.
constexpr std::size_t kMaxNextLength = 2048;

// The path, query included, of an absolute URL; "/" when it has none.
std::string_view path_of_url(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return "/";
  auto rest = url.substr(sep + 3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return "/";
  auto path = rest.substr(slash);
  return path.substr(0, path.find('#'));
}

}  // namespace

TrustOptions trust_options(const Settings& settings) {
  // Filled by position, so the order here must follow the members of TrustOptions.
  return {settings.organiser_password, std::chrono::hours(settings.organiser_session_hours),
          settings.allowed_hosts, settings.trusted_proxies};
}

std::string client_address(std::string_view peer, std::string_view forwarded_for,
                           const std::vector<std::string>& trusted_proxies) {
  auto peer_ip = http::canonical_ip(peer);
  // A peer that is not an IP address comes back unchanged, the one case where the result is not
  // canonical.
  if (!peer_ip) return std::string(peer);
  auto trusted = [&](const std::string& ip) {
    // Compared as text, so an entry matches only when it is written in canonical form.
    return std::find(trusted_proxies.begin(), trusted_proxies.end(), ip) != trusted_proxies.end();
  };
  // Any client can send the header, so it counts only when a known proxy delivered it.
  if (!trusted(*peer_ip)) return *peer_ip;
  std::vector<std::string> hops;
  while (!forwarded_for.empty()) {
    auto comma = forwarded_for.find(',');
    auto hop = http::trim_ows(forwarded_for.substr(0, comma));
    if (!hop.empty()) {  // empty list elements count for nothing, as in any header list
      auto ip = http::canonical_ip(hop);
      // One unreadable element discards the whole list, including hops already collected.
      if (!ip) return *peer_ip;
      hops.push_back(std::move(*ip));
    }
    forwarded_for =
        comma == std::string_view::npos ? std::string_view() : forwarded_for.substr(comma + 1);
  }
  if (hops.empty()) return *peer_ip;
  // Each proxy appends the address it saw, so the right end is the best attested. With P and Q
  // trusted, peer P and the list "A, B, Q", Q is passed over and B is returned; A is only what B
  // claimed.
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    if (!trusted(*it)) return *it;
  }
  return hops.front();
}

RouteRules route_rules(std::string_view method, std::string_view pattern) {
  RouteRules rules;
  rules.writes = method != "GET" && method != "HEAD";
  // Logging in and out need no login but remain writes, so the cross-site refusal still covers
  // them.
  rules.needs_login = rules.writes && pattern != "/login" && pattern != "/logout";
  // The export holds e-mail addresses, and the import page leads to writes.
  if (pattern == "/export" || pattern.starts_with("/export/") || pattern == "/import") {
    rules.needs_login = true;
  }
  rules.frameable = pattern == "/daily/public";
  return rules;
}

Organiser::Organiser(TrustOptions options)
    : password_(std::move(options.organiser_password)),
      trusted_proxies_(std::move(options.trusted_proxies)),
      sessions_(options.session_lifetime) {}

std::string Organiser::client_address(const http::Request& req) const {
  return app::client_address(req.client_address, req.forwarded_for, trusted_proxies_);
}

bool Organiser::logged_in(const http::Request& req, AuthClock::time_point now) const {
  // False here also means that no password is set, so callers test password_mode() before treating
  // it as a missing login.
  if (!password_mode()) return false;
  return sessions_.valid(cookie_value(req.cookie, kSessionCookie), now);
}

std::string local_path_or_root(std::string_view next) {
  // The empty test comes first because front() needs at least one character.
  if (next.empty() || next.size() > kMaxNextLength || next.front() != '/') return "/";
  // Browsers read both forms as the start of another host's address. A lone "/" passes.
  if (next.size() > 1 && (next[1] == '/' || next[1] == '\\')) return "/";
  for (unsigned char c : next) {
    // Also keeps CR and LF out of a header built from the result.
    if (c <= 0x20 || c >= 0x7f) return "/";
  }
  return std::string(next);
}

// A write's own target is often no page to return to: a form on /matches/new that posts to
// /matches should lead back to /matches/new. The Referer supplies that page, but only when it has
// this server's origin.
std::string login_location(const http::Request& req) {
  std::string_view back = req.target;
  if (!req.referer.empty() && http::is_same_origin_url(req.referer, req.host)) {
    back = path_of_url(req.referer);
  }
  return "/login?next=" + percent_encode(local_path_or_root(back), "/");
}

std::optional<http::Response> admit(const Organiser& organiser, const RouteRules& rules,
                                    const http::Request& req, bool logged_in) {
  // Comes before the login test and applies without a password too, so a cross-site write gets 403
  // and not a redirect to the login.
  if (rules.writes && http::is_cross_site(req)) return http::text(403, kCrossSiteRefusal);
  if (rules.needs_login && organiser.password_mode() && !logged_in) {
    // A read that needs the login comes back to itself afterwards.
    if (!rules.writes) {
      return http::see_other("/login?next=" + percent_encode(local_path_or_root(req.target), "/"));
    }
    return http::see_other(login_location(req));
  }
  return std::nullopt;
}

LoginState login_state(const Organiser& organiser, const http::Request& req, bool logged_in) {
  if (!organiser.password_mode()) return {};
  if (logged_in) return LoginState::logged_in();
  return LoginState::logged_out(local_path_or_root(req.target));
}

void finish(const Organiser& organiser, const RouteRules& rules, http::Response& res) {
  res.frameable = rules.frameable;
  // Only HTML pages carry the navigation bar that differs by login.
  if (organiser.password_mode() && res.content_type.starts_with("text/html")) {
    res.headers.add("Vary", "Cookie");
  }
}

GuardedRouter::GuardedRouter(http::Router& router, std::shared_ptr<Organiser> organiser,
                             const std::vector<std::string>& allowed_hosts)
    : router_(router), organiser_(std::move(organiser)) {
  router_.check_hosts([hosts = std::make_shared<const http::AllowedHosts>(allowed_hosts)](
                          std::string_view host) { return hosts->allows(host); });
}

void GuardedRouter::add(std::string_view method, std::string_view pattern, PageHandler handler,
                        http::Lane lane, http::CacheRule cache, PageHandler when_busy) {
  const RouteRules rules = route_rules(method, pattern);
  // A request that carries a notice has no key: its page is its own.
  if (cache.key) cache.key = unless_notice(std::move(cache.key));
  // Runs after the notice wrapper, so a request without a key stays without one. Logged-in
  // requests with the same base key share an entry; logged out, each target has its own.
  if (cache.key && organiser_->password_mode()) {
    cache.key = [organiser = organiser_, key = std::move(cache.key)](
                    const http::Request& req) -> std::optional<std::string> {
      auto base = key(req);
      if (!base) return base;
      // Logged out, the page's "Log in" link leads back to its own target.
      *base +=
          organiser->logged_in(req, AuthClock::now()) ? "\nlogin=in" : "\nlogin=out\n" + req.target;
      return base;
    };
  }
  // The reference to rules is used only while add() runs. The handler returned holds its own copy
  // of the rules and of the shared pointer, so it does not depend on this object.
  auto guarded = [this, &rules](PageHandler inner) -> http::Handler {
    // An empty handler must stay empty: wrapped, it would look present and throw when called.
    if (!inner) return {};
    return [organiser = organiser_, rules, handler = std::move(inner)](const http::Request& req) {
      // Looked up once, so the guard and the navigation bar agree even if the session expires in
      // between.
      const bool logged_in = organiser->logged_in(req, AuthClock::now());
      if (auto refusal = admit(*organiser, rules, req, logged_in)) return std::move(*refusal);
      http::Response res = handler(req, login_state(*organiser, req, logged_in));
      finish(*organiser, rules, res);
      return res;
    };
  };
  // The busy handler answers for the route: the same guard goes around it.
  router_.add(method, pattern, guarded(std::move(handler)), lane, std::move(cache),
              guarded(std::move(when_busy)));
}

void GuardedRouter::add(std::string_view method, std::string_view pattern, http::Handler handler,
                        http::Lane lane, http::CacheRule cache, http::Handler when_busy) {
  auto page = [](http::Handler inner) -> PageHandler {
    if (!inner) return {};
    return [inner = std::move(inner)](const http::Request& req, const LoginState&) {
      return inner(req);
    };
  };
  // page() returns a PageHandler, so this call selects the overload above and not itself.
  add(method, pattern, page(std::move(handler)), lane, std::move(cache),
      page(std::move(when_busy)));
}

}  // namespace app
