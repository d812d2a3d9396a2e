// Responses and the constructors for the system's kinds of answer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

class BodyFile;

// Header fields in the order they were added. A name may repeat (two
// Set-Cookie lines are two cookies): every field reaches the wire as it
// stands. Names compare without regard to case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  Headers() = default;
  Headers(std::initializer_list<Field> fields) : fields_(fields) {}

  void add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }
  bool contains(std::string_view name) const;
  // The value of the first field named `name`, or none.
  std::optional<std::string_view> first(std::string_view name) const;

  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  std::size_t size() const { return fields_.size(); }
  const Field& operator[](std::size_t i) const { return fields_[i]; }  // in the order added
  bool operator==(const Headers&) const = default;  // same fields in the same order

 private:
  std::vector<Field> fields_;
};

struct Response {
  int status = 200;
  std::string content_type;  // empty: no Content-Type header
  std::string body;
  Headers headers;  // e.g. Location, Allow
  // False when this answer must not be given to a later request: built
  // over a read that failed, or otherwise of this moment only.
  bool cacheable = true;
  bool frameable = false;  // other sites may show it in a frame (no X-Frame-Options)
  // When set, the body is this file's content from its start and `body`
  // is not sent: an answer too long to hold in memory. Never kept.
  std::shared_ptr<const BodyFile> file{};
};

// Whether `res` carries header `name`, in any case.
bool has_header(const Response& res, std::string_view name);

Response html(std::string body);
Response json(std::string body);
Response text(int status, std::string message);
// 303 See Other to `location`, with an empty body.
Response see_other(std::string location);
// A status with an empty body and no content type.
Response empty(int status);

}  // namespace http
