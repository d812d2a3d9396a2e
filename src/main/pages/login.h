// The organiser's login and logout (routes that exist only when an
// organiser password is set).
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "http/decode.h"
#include "http/request.h"
#include "http/response.h"
#include "main/trust.h"

namespace app {

struct LoginQuery {
  std::optional<std::string> next;
  static constexpr auto fields() { return std::tuple{http::field("next", &LoginQuery::next)}; }
};

struct LoginForm {
  std::string password;
  std::optional<std::string> next;
  static constexpr auto fields() {
    return std::tuple{http::field("password", &LoginForm::password),
                      http::field("next", &LoginForm::next)};
  }
};

// GET /login: the password form, leading to `next` afterwards.
http::Response login_form(const LoginQuery& query, const LoginState& login);

// POST /login: 429 while the client address must wait after failed logins;
// the right password opens a session (an HttpOnly, SameSite=Strict cookie)
// and answers 303 to `next`; a wrong one answers 401 with the form again
// and is logged on standard error, without the password.
http::Response organiser_login(Organiser& organiser, const http::Request& req,
                               const LoginForm& form, const LoginState& login);

// POST /logout: ends the request's session, if any, and answers 303 to /.
http::Response organiser_logout(Organiser& organiser, const http::Request& req);

}  // namespace app
