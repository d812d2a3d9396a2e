#include "main/trust.h"

#include "http/origin.h"
#include "main/html.h"
#include "main/shell.h"

namespace app {

namespace {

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

// NAV_BAR with an account control just before "Record Match", which stays
// last (on a phone it is pinned to the bar's end), or at the end of a bar
// without it.
const Template& nav_template() {
  static const Template kNav = [] {
    std::string nav(NAV_BAR);
    auto at = nav.find(R"(<a href="/matches/new")");
    nav.insert(at == std::string::npos ? nav.rfind("</div>") : at, "{{account}}");
    return Template(nav);
  }();
  return kNav;
}

const Template kLogInLink(R"html(<a href="/login?next={{next}}" class="btn">Log in</a>
            )html");
constexpr std::string_view kLogOutForm =
    R"html(<form method="POST" action="/logout" style="margin: 0; display: flex;"><button type="submit" class="btn" style="font-family: inherit; font-size: inherit;">Log out</button></form>
            )html";

}  // namespace

TrustOptions trust_options(const Settings& settings) {
  return {settings.organiser_password, std::chrono::hours(settings.organiser_session_hours)};
}

RouteRules route_rules(std::string_view method, std::string_view pattern) {
  RouteRules rules;
  rules.writes = method != "GET" && method != "HEAD";
  rules.needs_login = rules.writes && pattern != "/login" && pattern != "/logout";
  rules.frameable = pattern == "/daily/public";
  return rules;
}

Organiser::Organiser(TrustOptions options)
    : password_(std::move(options.organiser_password)), sessions_(options.session_lifetime) {}

bool Organiser::logged_in(const http::Request& req, AuthClock::time_point now) const {
  if (!password_mode()) return false;
  return sessions_.valid(cookie_value(req.cookie, kSessionCookie), now);
}

std::string local_path_or_root(std::string_view next) {
  if (next.empty() || next.size() > kMaxNextLength || next.front() != '/') return "/";
  if (next.size() > 1 && (next[1] == '/' || next[1] == '\\')) return "/";
  for (unsigned char c : next) {
    if (c <= 0x20 || c >= 0x7f) return "/";
  }
  return std::string(next);
}

std::string login_location(const http::Request& req) {
  std::string_view back = req.target;
  if (!req.referer.empty() && http::is_same_origin_url(req.referer, req.host)) {
    back = path_of_url(req.referer);
  }
  return "/login?next=" + percent_encode(local_path_or_root(back), "/");
}

std::optional<http::Response> admit(const Organiser& organiser, const RouteRules& rules,
                                    const http::Request& req, bool logged_in) {
  if (!rules.writes) return std::nullopt;
  if (http::is_cross_site(req)) return http::text(403, kCrossSiteRefusal);
  if (rules.needs_login && organiser.password_mode() && !logged_in) {
    return http::see_other(login_location(req));
  }
  return std::nullopt;
}

void finish(const Organiser& organiser, const RouteRules& rules, std::string_view target,
            bool logged_in, http::Response& res) {
  res.frameable = rules.frameable;
  if (!organiser.password_mode() || !res.content_type.starts_with("text/html")) return;
  res.headers.emplace_back("Vary", "Cookie");
  auto at = res.body.find(NAV_BAR);
  if (at == std::string::npos) return;
  Html account{
      logged_in ? std::string(kLogOutForm)
                : kLogInLink.render({{"next", percent_encode(local_path_or_root(target), "/")}})};
  res.body.replace(at, NAV_BAR.size(), nav_template().render({{"account", account}}));
}

void GuardedRouter::add(std::string_view method, std::string_view pattern, http::Handler handler,
                        http::Lane lane, http::CacheKey cache_key, http::Handler when_busy) {
  const RouteRules rules = route_rules(method, pattern);
  if (cache_key && organiser_->password_mode()) {
    cache_key = [organiser = organiser_, key = std::move(cache_key)](
                    const http::Request& req) -> std::optional<std::string> {
      auto base = key(req);
      if (!base) return base;
      // Logged out, the page's "Log in" link leads back to its own target.
      *base +=
          organiser->logged_in(req, AuthClock::now()) ? "\nlogin=in" : "\nlogin=out\n" + req.target;
      return base;
    };
  }
  auto guarded = [this, &rules](http::Handler inner) -> http::Handler {
    if (!inner) return inner;
    return [organiser = organiser_, rules, handler = std::move(inner)](const http::Request& req) {
      const bool logged_in = organiser->logged_in(req, AuthClock::now());
      if (auto refusal = admit(*organiser, rules, req, logged_in)) return std::move(*refusal);
      http::Response res = handler(req);
      finish(*organiser, rules, req.target, logged_in, res);
      return res;
    };
  };
  // The busy handler answers for the route: the same guard goes around it.
  router_.add(method, pattern, guarded(std::move(handler)), lane, std::move(cache_key),
              guarded(std::move(when_busy)));
}

}  // namespace app
