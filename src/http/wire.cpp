/*
 * Turns a Response into a Beast message whose body only points at the response's bytes. The
 * header-only path builds the same message and runs it through Beast's serializer, collecting the
 * bytes up to the end of the header.
 */
#include "http/wire.h"

#include <boost/beast/core/buffers_range.hpp>

#include "http/ascii.h"

namespace http {

namespace bhttp = boost::beast::http;

namespace {

// What a 304 keeps of the answer it stands for (RFC 9110, 15.4.5).
bool sent_with_not_modified(std::string_view name) {
  return iequals(name, "Cache-Control") || iequals(name, "Content-Location") ||
         iequals(name, "Expires") || iequals(name, "Vary");
}

}  // namespace

SpanMessage message_for(const Response& res, std::string_view etag, bool not_modified,
                        unsigned version, bool head, bool keep_alive) {
  SpanMessage out{static_cast<bhttp::status>(not_modified ? 304 : res.status), version};
  if (!not_modified && !res.content_type.empty()) {
    out.set(bhttp::field::content_type, res.content_type);
  }
  for (auto& [name, value] : res.headers) {
    // insert() appends where set() would replace, so two Set-Cookie fields both go out.
    if (!not_modified || sent_with_not_modified(name)) out.insert(name, value);
  }
  if (!etag.empty()) out.set(bhttp::field::etag, etag);
  if (!not_modified) out.body() = {res.body.data(), res.body.size()};
  out.prepare_payload();
  // Only after prepare_payload() has taken Content-Length from the full body: a HEAD for 500 bytes
  // still announces 500.
  if (head) out.body() = {};
  out.keep_alive(keep_alive);
  return out;
}

std::string serialized_header(const Response& res, std::string_view etag, bool keep_alive) {
  SpanMessage out = message_for(res, etag, false, 11, false, keep_alive);
  bhttp::response_serializer<bhttp::span_body<const char>> sr{out};
  // Keeps body bytes out of the header's buffers, which would otherwise end up in the string.
  sr.split(true);
  std::string header;
  boost::beast::error_code ec;
  while (!ec && !sr.is_header_done()) {
    sr.next(ec, [&](boost::beast::error_code&, const auto& buffers) {
      std::size_t n = 0;
      for (auto b : boost::beast::buffers_range_ref(buffers)) {
        header.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      // next() does not advance by itself; without this the loop would append the same bytes
      // forever.
      sr.consume(n);
    });
  }
  return header;
}

}  // namespace http
