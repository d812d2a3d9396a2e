/*
 * Splits a multipart body into its parts through a sliding window of text that is refilled from
 * the file in chunks. After the first delimiter is found, each round of the main loop starts with
 * the window just behind a boundary, reads the part's header, then moves the content to a file or
 * a string until the next delimiter. Since a delimiter may be split between two reads, the tail of
 * the window is held back until more bytes arrive. Any failure returns an error and drops the
 * parts read so far.
 */
#include "http/multipart.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "http/ascii.h"

namespace http {

namespace {

// The value of parameter `key` in a header value such as
// `form-data; name="file"; filename="a.csv"`, unquoted; empty when absent.
std::string parameter(std::string_view header, std::string_view key) {
  // The search starts behind the first semicolon, so the leading "form-data" is not taken for a
  // parameter.
  std::size_t at = 0;
  while ((at = header.find(';', at)) != std::string_view::npos) {
    ++at;
    auto rest = trim_ows(header.substr(at));
    // The length test guarantees a character after the key, and requiring '=' there keeps a longer
    // name with the same beginning from matching.
    if (rest.size() <= key.size() || !iequals(rest.substr(0, key.size()), key) ||
        rest[key.size()] != '=') {
      continue;
    }
    rest.remove_prefix(key.size() + 1);
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      for (std::size_t i = 1; i < rest.size() && rest[i] != '"'; ++i) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value.
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value += rest[i];
      }
    } else {
      value = std::string(rest.substr(0, rest.find(';')));
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    }
    return value;
  }
  return {};
}

// Reads the body in chunks of up to 64 KiB from a stream it does not own, which must stay open as
// long as this object is used. A read error looks like the end of the file, since both give zero
// bytes.
class Input {
 public:
  explicit Input(std::FILE* f) : f_(f) {}
  // More bytes into `window`; false at the end.
  bool more(std::string& window) {
    std::size_t n = std::fread(chunk_.data(), 1, chunk_.size(), f_);
    window.append(chunk_.data(), n);
    return n > 0;
  }

 private:
  std::FILE* f_;
  std::array<char, 64 * 1024> chunk_;
};

}  // namespace

common::Expected<std::vector<FormPart>, std::string> read_multipart(const BodyFile& body,
                                                                    std::string_view content_type,
                                                                    std::size_t max_field_bytes) {
  constexpr std::size_t kMaxPartHeader = 8 * 1024;
  auto semicolon = content_type.find(';');
  if (!iequals(trim_ows(content_type.substr(0, semicolon)), "multipart/form-data")) {
    return common::Unexpected{std::string("the body is not multipart/form-data")};
  }
  const std::string boundary = parameter(content_type, "boundary");
  // 70 characters is the longest boundary that RFC 2046 permits.
  if (boundary.empty() || boundary.size() > 70) {
    return common::Unexpected{std::string("the multipart body names no boundary")};
  }
  auto in_file = body.open("rb");
  if (!in_file) return common::Unexpected{std::string("the body cannot be read")};
  Input in(in_file.get());

  // The first boundary may follow a preamble; every later one follows CRLF.
  std::string window = "\r\n";
  // The CRLF before a boundary belongs to the delimiter, so it does not end up in the content of
  // the part before it.
  const std::string delimiter = "\r\n--" + boundary;
  auto find_delimiter = [&]() -> bool {
    for (;;) {
      auto at = window.find(delimiter);
      if (at != std::string::npos) {
        window.erase(0, at + delimiter.size());
        return true;
      }
      // Only a tail as long as the delimiter is kept, enough to complete one that began in the
      // last chunk, so a long preamble does not pile up in memory.
      if (window.size() > delimiter.size()) window.erase(0, window.size() - delimiter.size());
      if (!in.more(window)) return false;
    }
  };
  if (!find_delimiter()) return common::Unexpected{std::string("no multipart boundary found")};

  std::vector<FormPart> parts;
  for (;;) {
    // Two bytes are needed to tell the closing "--" from the CRLF of another part. If the body
    // ends first, the header loop below reports it.
    while (window.size() < 2 && in.more(window)) {
    }
    if (window.starts_with("--")) return parts;  // the closing boundary
    // The rest of the boundary line, then the part's header.
    std::size_t header_end;
    for (;;) {
      // The window still begins with the CRLF of the boundary line, so a part without any header
      // lines matches at 0 and gets an empty name.
      header_end = window.find("\r\n\r\n");
      if (header_end != std::string::npos) break;
      if (window.size() > kMaxPartHeader) {
        return common::Unexpected{std::string("a multipart header is too large")};
      }
      if (!in.more(window)) return common::Unexpected{std::string("the multipart body ends early")};
    }
    std::string_view header(window.data(), header_end);
    FormPart part;
    for (std::size_t at = 0; at < header.size();) {
      auto end = header.find("\r\n", at);
      if (end == std::string_view::npos) end = header.size();
      auto line = header.substr(at, end - at);
      // On the last line this steps past the end of the header, which ends the loop.
      at = end + 2;
      auto colon = line.find(':');
      if (colon == std::string_view::npos ||
          !iequals(trim_ows(line.substr(0, colon)), "Content-Disposition")) {
        continue;
      }
      auto value = line.substr(colon + 1);
      part.name = parameter(value, "name");
      if (value.find("filename=") != std::string_view::npos) {
        part.is_file = true;
        part.filename = parameter(value, "filename");
      }
    }
    // `header` is a view into the window and is invalid from here on; the name and filename were
    // copied out before.
    window.erase(0, header_end + 4);
    if (part.is_file) {
      auto file = BodyFile::create();
      if (!file) return common::Unexpected{"cannot store the uploaded file: " + file.error()};
      part.file = std::move(*file);
    }
    auto out = part.file ? part.file->open("wb") : BodyFile::Stream();
    if (part.file && !out) return common::Unexpected{std::string("cannot store the uploaded file")};
    // The content, up to the next delimiter.
    for (;;) {
      auto at = window.find(delimiter);
      // Without a match, the last delimiter.size() bytes stay behind because a delimiter may have
      // started in them. With a 20-byte delimiter and a window of 1000, 980 bytes are taken and 20
      // wait for the next read.
      std::size_t take =
          at != std::string::npos
              ? at
              : (window.size() > delimiter.size() ? window.size() - delimiter.size() : 0);
      if (out) {
        if (std::fwrite(window.data(), 1, take, out.get()) != take) {
          return common::Unexpected{std::string("cannot store the uploaded file")};
        }
      } else {
        part.value.append(window, 0, take);
        // The limit is checked as the text grows, so an overlong field stops the reading early. A
        // value of exactly max_field_bytes passes.
        if (part.value.size() > max_field_bytes) {
          return common::Unexpected{"the field " + part.name + " is too long"};
        }
      }
      window.erase(0, take);
      if (at != std::string::npos) {
        window.erase(0, delimiter.size());
        break;
      }
      if (!in.more(window)) return common::Unexpected{std::string("the multipart body ends early")};
    }
    // fwrite may only have buffered the bytes, so a full disk can first show up here.
    if (out && std::fflush(out.get()) != 0) {
      return common::Unexpected{std::string("cannot store the uploaded file")};
    }
    parts.push_back(std::move(part));
  }
}

}  // namespace http
