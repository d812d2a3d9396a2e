// A form body (and its content type) through the form extractor: the
// record decodes or is refused with 415/422, and what decodes is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/utf8.h"
#include "http/extract.h"

namespace {

struct Record {
  std::string text;
  std::optional<std::string> note;
  std::int64_t big;
  std::int32_t small;
  double real;
  std::optional<std::int64_t> maybe;
  static constexpr auto fields() {
    return std::tuple{http::field("text", &Record::text),
                      http::field("note", &Record::note),
                      http::field("big", &Record::big),
                      http::field("small", &Record::small),
                      http::field("real", &Record::real),
                      http::field("maybe", &Record::maybe, &http::empty_string_as_none)};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  http::Request req;
  // The first line is the content type, the rest the body.
  auto eol = input.find('\n');
  req.content_type = input.substr(0, eol);
  req.body = eol == std::string::npos ? "" : input.substr(eol + 1);
  auto record = http::form<Record>(req);
  if (record) {
    if (!common::utf8::is_valid(record->text)) std::abort();
    if (record->note && !common::utf8::is_valid(*record->note)) std::abort();
  } else if (record.error().status != 415 && record.error().status != 422) {
    std::abort();
  }
  return 0;
}
