#include "store/form_tokens.h"

#include <string>

namespace store {

namespace {

constexpr const char* kNoteToken = "INSERT OR IGNORE INTO form_tokens (token) VALUES (?)";
// Row ids grow with each token noted, so the oldest are a range of them.
constexpr const char* kPruneTokens =
    "DELETE FROM form_tokens WHERE id <= (SELECT MAX(id) FROM form_tokens) - ?";

}  // namespace

db::Result<TokenUse> use_form_token(db::WriteSession& conn, std::string_view token) {
  if (token.empty() || token.size() > kMaxFormTokenLength) return TokenUse::kFirst;
  auto noted = conn.execute(kNoteToken, std::string(token));
  if (!noted) return common::Unexpected{noted.error()};
  if (*noted == 0) return TokenUse::kRepeated;
  if (auto pruned = conn.execute(kPruneTokens, kKeptFormTokens); !pruned) {
    return common::Unexpected{pruned.error()};
  }
  return TokenUse::kFirst;
}

}  // namespace store
