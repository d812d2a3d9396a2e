// The one mapping from a database failure to an HTTP answer: 500 with the
// database's text after the handler's prefix; a refused duplicate, where
// the handler names one, is the caller's mistake and answers 400.
#pragma once

#include <string_view>

#include "db/error.h"
#include "http/response.h"

namespace app {

http::Response database_failure(const db::Error& error, std::string_view prefix = {});
http::Response database_failure(const db::Error& error, std::string_view prefix,
                                std::string_view duplicate_text);

}  // namespace app
