// multipart/form-data (RFC 7578) read from a body file, a part at a time:
// a file part is copied into a body file of its own, never held whole;
// any other part is a short text field.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"
#include "http/body_file.h"

namespace http {

struct FormPart {
  std::string name;
  bool is_file = false;            // sent with a filename
  std::string filename;            // as sent, for display only
  std::string value;               // a field's text
  std::shared_ptr<BodyFile> file;  // a file part's content
};

// The parts of `body` sent as `content_type` (which must name
// multipart/form-data and a boundary). A field longer than
// `max_field_bytes`, a part header over 8 KiB or a body that does not end
// with the closing boundary is an error, with the reason.
common::Expected<std::vector<FormPart>, std::string> read_multipart(
    const BodyFile& body, std::string_view content_type, std::size_t max_field_bytes = 4096);

}  // namespace http
