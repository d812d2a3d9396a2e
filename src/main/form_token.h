// The one-time token that the pages' script puts into the forms that record,
// correct or remove a match (store/form_tokens.h keeps the used ones).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "http/decode.h"
#include "http/extract.h"
#include "http/request.h"

namespace app {

inline constexpr const char* kFormTokenField = "form_token";

struct FormToken {
  std::optional<std::string> form_token;
  static constexpr auto fields() {
    return std::tuple{http::field(kFormTokenField, &FormToken::form_token)};
  }
  std::string_view value() const { return form_token ? std::string_view(*form_token) : ""; }
};

// Never fails: a body without the field (a script, curl, an older page), or
// one that is not a form, has an empty token and is handled as before.
inline http::Extracted<FormToken> form_token(const http::Request& req) {
  if (!http::is_form_content_type(req.content_type)) return FormToken{};
  auto record = http::decode_record<FormToken>(req.body);
  return record ? std::move(*record) : FormToken{};
}

}  // namespace app
