// An answer as the connection writes it: the Beast message of a Response
// and, for a kept answer, its header block serialized once, so that a hit
// is written as two buffers (that block and the body) with nothing built
// per request. Both come from message_for(), so a prebuilt header has the
// very bytes a per-request write would have had. Thread-safe (no state).
#pragma once

#include <boost/beast/http.hpp>
#include <string>
#include <string_view>

#include "http/response.h"

namespace http {

using SpanMessage = boost::beast::http::response<boost::beast::http::span_body<const char>>;

// The message that writes `res` without copying its body: `etag`, when not
// empty, is sent with it; `not_modified` makes it a 304 with the tag and
// the fields a 304 repeats. Every header field is sent, repeated names
// included. HEAD keeps GET's headers, Content-Length included, and sends
// no body. `res` must outlive the message.
SpanMessage message_for(const Response& res, std::string_view etag, bool not_modified,
                        unsigned version, bool head, bool keep_alive);

// The status line and header fields of message_for(res, etag, false, 11,
// false, keep_alive), ending with the empty line, as Beast serializes them.
std::string serialized_header(const Response& res, std::string_view etag, bool keep_alive);

}  // namespace http
