/*
 * Builds the error answers as plain text; the overload with a duplicate text tests for a unique
 * violation first and otherwise falls back to the general 500.
 */
#include "main/db_answer.h"

#include <string>

namespace app {

http::Response database_failure(const db::Error& error, std::string_view prefix) {
  std::string body(prefix);
  body += error.message;
  return http::text(500, std::move(body));
}

http::Response database_failure(const db::Error& error, std::string_view prefix,
                                std::string_view duplicate_text) {
  if (error.unique_violation()) return http::text(400, std::string(duplicate_text));
  return database_failure(error, prefix);
}

}  // namespace app
