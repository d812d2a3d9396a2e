/*
 * Shows the organiser's password form, checks a posted password, and opens or closes the session
 * behind the login cookie. The page to go to afterwards travels in the form's hidden field and
 * comes back with the post, so it survives a wrong password; after_login filters it both when the
 * form is drawn and when a success redirects. An attempt goes through the throttle, then the
 * password comparison, then the session store, and stops at the first that turns it away.
 */
#include "main/pages/login.h"

#include <cstdio>

#include "main/shell.h"

namespace app {

namespace {

constexpr const char* kLoginStyle = R"css(
        label { display: block; margin-bottom: 8px; font-weight: bold; }
        input { width: 100%; padding: 12px; border: 2px solid #ddd; border-radius: 8px; box-sizing: border-box; }
        .login-error { background: #f8d7da; color: #721c24; padding: 12px; border-radius: 8px; margin-bottom: 20px; }
)css";

const Template kContent(R"html(
        <h1>🔑 Organiser Login</h1>{{nav}}
        <p style="text-align: center; color: #666;">Changes need the organiser password.</p>{{error}}
        <form method="POST" action="/login">
            <input type="hidden" name="next" value="{{next}}">
            <div style="margin-bottom: 20px;">
                <label for="password">Password</label>
                <input type="password" id="password" name="password" required autofocus autocomplete="current-password">
            </div>
            <button type="submit" class="btn btn-success" style="width: 100%; padding: 14px;">Log in</button>
        </form>)html");

const Template kError(R"html(
        <p class="login-error">{{message}}</p>)html");

// Where a login leads: a local path, but never back to the login itself.
std::string after_login(std::string_view next) {
  // The path is made local first, so the prefix test sees what would really be sent. A destination
  // such as /login?next=/matches would bring up the form again right after a success, so it
  // becomes / instead.
  std::string path = local_path_or_root(next);
  return path.starts_with("/login") ? "/" : path;
}

http::Response login_page(int status, std::string_view next, std::string_view error,
                          const LoginState& login) {
  auto res = http::html(render_page({
      .title = "Log in - Rallyboard",
      .container_style = "max-width: 500px;",
      .extra_style = kLoginStyle,
      .content = Html{kContent.render({
          {"nav", nav_bar(login)},
          {"error", Html{error.empty() ? "" : kError.render({{"message", error}})}},
          {"next", after_login(next)},
      })},
  }));
  res.status = status;
  return res;
}

// Login and logout share this builder because a browser replaces or drops a cookie only when its
// name and path match. An empty token with a max age of zero, as the logout passes, makes the
// browser discard the cookie at once.
std::string session_cookie(std::string_view token, std::chrono::seconds max_age) {
  return std::string(kSessionCookie) + "=" + std::string(token) +
         "; Path=/; Max-Age=" + std::to_string(max_age.count()) + "; HttpOnly; SameSite=Strict";
}

}  // namespace

http::Response login_form(const LoginQuery& query, const LoginState& login) {
  return login_page(200, query.next.value_or("/"), "", login);
}

http::Response organiser_login(Organiser& organiser, const http::Request& req,
                               const LoginForm& form, const LoginState& login) {
  const auto now = AuthClock::now();
  const std::string address = organiser.client_address(req);
  // Asked before the password is compared, so even the right password is turned away while a wait
  // runs. A wait of 30 gives "30 s" in the text and 30 in Retry-After, which counts in seconds.
  if (auto wait = organiser.throttle().wait(address, now); wait.count() > 0) {
    auto res = http::text(
        429, "Too many failed logins, try again in " + std::to_string(wait.count()) + " s");
    res.headers.add("Retry-After", std::to_string(wait.count()));
    return res;
  }
  if (!constant_time_equal(form.password, organiser.password())) {
    // Records the failure and returns the wait that now applies; at zero the message names no
    // time.
    auto wait = organiser.throttle().failed(address, now);
    std::fprintf(stderr, "Failed organiser login from %s\n",
                 address.empty() ? "an unknown address" : address.c_str());
    std::string message = "Wrong password.";
    if (wait.count() > 0) {
      message += " Try again in " + std::to_string(wait.count()) + " s.";
    }
    return login_page(401, form.next.value_or("/"), message, login);
  }
  organiser.throttle().succeeded(address);
  auto token = organiser.sessions().open(now);
  if (!token) return http::text(500, "Could not start a session: no random numbers");
  auto res = http::see_other(after_login(form.next.value_or("/")));
  res.headers.add("Set-Cookie", session_cookie(*token, organiser.sessions().lifetime()));
  return res;
}

http::Response organiser_logout(Organiser& organiser, const http::Request& req) {
  organiser.sessions().close(cookie_value(req.cookie, kSessionCookie));
  auto res = http::see_other("/");
  res.headers.add("Set-Cookie", session_cookie("", std::chrono::seconds(0)));
  return res;
}

}  // namespace app
