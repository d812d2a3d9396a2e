/*
 * Reads an id from the path, recognises the form content type and builds the plain-text answers
 * for input that does not decode.
 */
#include "http/extract.h"

#include "http/ascii.h"

namespace http {

Extracted<std::int64_t> path_id(const Request& req, std::size_t index) {
  // An index past the last segment reads as empty text, which parse_int64 refuses, so it too ends
  // in a 400.
  std::string_view raw =
      index < req.path_params.size() ? std::string_view(req.path_params[index]) : "";
  auto id = parse_int64(raw);
  if (!id) return common::Unexpected{text(400, "Invalid URL: " + id.error())};
  return *id;
}

bool is_form_content_type(std::string_view content_type) {
  auto essence = trim_ows(content_type.substr(0, content_type.find(';')));
  return iequals(essence, "application/x-www-form-urlencoded");
}

Response unsupported_form_type() {
  return text(415, "Form requests must have `Content-Type: application/x-www-form-urlencoded`");
}

Response undecodable_form(const std::string& why) {
  return text(422, "Failed to deserialize form body: " + why);
}

Response undecodable_query(const std::string& why) {
  return text(400, "Failed to deserialize query string: " + why);
}

}  // namespace http
