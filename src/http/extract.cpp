#include "http/extract.h"

#include <cctype>

namespace http {

Extracted<std::int64_t> path_id(const Request& req, std::size_t index) {
  std::string_view raw =
      index < req.path_params.size() ? std::string_view(req.path_params[index]) : "";
  auto id = parse_int64(raw);
  if (!id) return common::Unexpected{text(400, "Invalid URL: " + id.error())};
  return *id;
}

bool is_form_content_type(std::string_view content_type) {
  auto essence = content_type.substr(0, content_type.find(';'));
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t'))
    essence.remove_suffix(1);
  while (!essence.empty() && (essence.front() == ' ' || essence.front() == '\t'))
    essence.remove_prefix(1);
  constexpr std::string_view kForm = "application/x-www-form-urlencoded";
  if (essence.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(essence[i])) != kForm[i]) return false;
  }
  return true;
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
