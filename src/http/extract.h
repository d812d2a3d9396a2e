// Turns the parts of a request into the values a handler takes, or into the
// answer for a request that does not decode, so that such a request never
// reaches its handler.
#pragma once

#include <cstdint>

#include "http/decode.h"
#include "http/request.h"
#include "http/response.h"

namespace http {

template <class T>
using Extracted = common::Expected<T, Response>;

// The i-th ":id" segment as a decimal 64-bit integer; else 400.
Extracted<std::int64_t> path_id(const Request& req, std::size_t index = 0);

// True when the Content-Type names the URL-encoded form type (parameters
// such as "; charset=UTF-8" allowed).
bool is_form_content_type(std::string_view content_type);

Response unsupported_form_type();                    // 415
Response undecodable_form(const std::string& why);   // 422
Response undecodable_query(const std::string& why);  // 400

// The body as record R: 415 for another content type, 422 when it does not decode.
template <class R>
Extracted<R> form(const Request& req) {
  if (!is_form_content_type(req.content_type)) return common::Unexpected{unsupported_form_type()};
  auto record = decode_record<R>(req.body);
  if (!record) return common::Unexpected{undecodable_form(record.error())};
  return std::move(*record);
}

// The query string as record R: 400 when it does not decode.
template <class R>
Extracted<R> query(const Request& req) {
  auto record = decode_record<R>(req.query());
  if (!record) return common::Unexpected{undecodable_query(record.error())};
  return std::move(*record);
}

}  // namespace http
