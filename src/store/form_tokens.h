// One-time form tokens: the page's script gives every form it shows a
// random token, and a change posted with a token that was used already
// changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/session.h"

namespace store {

// The longest token taken; a longer one is used as if absent (the forms'
// script sends 34 characters).
inline constexpr std::size_t kMaxFormTokenLength = 64;
// Tokens kept: the oldest beyond these go as new ones are used.
inline constexpr std::int64_t kKeptFormTokens = 10000;

enum class TokenUse { kFirst, kRepeated };

// Notes `token` as used inside the writer's transaction, so that it is
// stored if and only if the change it guards commits. kFirst for an empty
// or over-long token (a client that sends none, or junk): nothing is noted.
// kRepeated when the token was noted before; the caller then writes
// nothing (the session rolls back) and answers as the first post did.
db::Result<TokenUse> use_form_token(db::WriteSession& conn, std::string_view token);

}  // namespace store
