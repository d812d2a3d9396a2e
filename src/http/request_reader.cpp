/*
 * Takes one request off a connection piece by piece: read() moves bytes from the socket into the
 * caller's buffer, and put() feeds them to whichever parser active() names. The session first
 * reads the header alone, checks it with check_header(), may redirect or limit the body, then
 * reads the rest and calls release(). Bytes beyond the parsed message stay in the buffer, which
 * outlives the reader, so a pipelined request is there for the next one. Failures come back as
 * error codes, which is_parse_error() and read_error_answer() turn into an answer or silence.
 */
#include "http/request_reader.h"

#include <fcntl.h>

#include <array>
#include <boost/asio.hpp>
#include <stdexcept>

#include "http/ascii.h"
#include "http/server.h"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {
constexpr std::size_t kReadChunk = 16 * 1024;
// Errors come back as values beside the byte count, so a closed or timed-out socket doesn't throw
// out of the loops below.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
}  // namespace

Refusal read_error_answer(const beast::error_code& ec) {
  if (ec == bhttp::error::body_limit) return {text(413, "Request body is too large")};
  if (ec == bhttp::error::header_limit) return {text(431, "Request headers are too large")};
  return {text(400, "Bad request: " + ec.message())};
}

std::optional<Refusal> check_header(const bhttp::request_header<>& req) {
  auto hosts = req.count(bhttp::field::host);
  // Beast gives the version as 10 * major + minor, so 11 is HTTP/1.1. HTTP/1.0 may leave Host out,
  // but two Host fields are refused in either version.
  if (hosts > 1 || (req.version() >= 11 && hosts == 0)) {
    return Refusal{text(400, "Bad request: an HTTP/1.1 request needs exactly one Host header")};
  }
  auto codings = req.count(bhttp::field::transfer_encoding);
  // The whole field value is compared, so "gzip, chunked" is refused as well, and so are two
  // fields that both say "chunked".
  if (codings > 1 ||
      (codings == 1 && !iequals(trim_ows(req[bhttp::field::transfer_encoding]), "chunked"))) {
    return Refusal{text(501, "Transfer-Encoding other than chunked is not supported")};
  }
  if (req.count(bhttp::field::expect) > 0 &&
      !iequals(trim_ows(req[bhttp::field::expect]), "100-continue")) {
    return Refusal{text(417, "Expectation Failed")};
  }
  return std::nullopt;
}

asio::awaitable<void> drain_and_close(beast::tcp_stream& stream) {
  // Covers an upload of a few megabytes (a browser sends the whole form
  // before it reads the 413), far above the body limit.
  constexpr std::size_t kMaxDrainBytes = 8 * 1024 * 1024;
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  // Set once, outside the loop, so the two seconds cover the whole drain; a client that trickles
  // bytes can't extend it.
  stream.expires_after(std::chrono::seconds(2));
  std::array<char, 16384> sink;
  for (std::size_t drained = 0; drained < kMaxDrainBytes;) {
    auto [rec, n] = co_await stream.async_read_some(asio::buffer(sink), kTuple);
    if (rec) break;
    drained += n;
  }
  stream.socket().close(ec);
}

// The category test leaves out socket and timeout errors. The two codes excluded by name share the
// parser's category but mean that the peer closed, between requests or in the middle of one.
bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::body_limit).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

RequestReader::RequestReader(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                             std::size_t max_body)
    : stream_(stream), buffer_(buffer) {
  parser_.header_limit(kMaxHeaderBytes);
  parser_.body_limit(max_body);
}

void RequestReader::limit_body(std::size_t max_bytes) { active().body_limit(max_bytes); }

bool RequestReader::body_to(const BodyFile& file) {
  // beast::file closes the descriptor it holds, so it gets a duplicate and BodyFile keeps its own.
  // Both share one file offset, which the parser's writes therefore advance for BodyFile's
  // descriptor too.
  int copy = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  beast::file body;
  body.native_handle(copy);
  // Carries the parsed header over to the file parser. Beast throws here if body parsing has
  // begun, and parser_ is moved-from afterwards, so later access has to go through active() or a
  // file_parser_ test.
  file_parser_.emplace(std::move(parser_));
  beast::error_code ec;
  file_parser_->get().body().reset(std::move(body), ec);
  return !ec;
}

bhttp::basic_parser<true>& RequestReader::active() {
  if (file_parser_) return *file_parser_;
  return parser_;
}

const bhttp::request_header<>& RequestReader::header() const {
  if (file_parser_) return file_parser_->get();
  return parser_.get();
}

bool RequestReader::is_done() const {
  return file_parser_ ? file_parser_->is_done() : parser_.is_done();
}

RequestReader::Message RequestReader::release() {
  if (!file_parser_) return parser_.release();
  // Only the header part is moved out; the temporary message dies here with its beast::file,
  // closing the duplicate descriptor.
  return Message(std::move(file_parser_->release().base()));
}

asio::awaitable<beast::error_code> RequestReader::read(bool whole_message) {
  for (;;) {
    // Buffered bytes are parsed before the socket is awaited: they may already hold the rest of
    // this request, and a client waiting for its answer would send nothing more.
    if (buffer_.size() > 0) {
      beast::error_code ec;
      std::size_t used = put(ec);
      if (!active().is_header_done()) header_bytes_ += used;
      // Stops with any body bytes still unparsed in buffer_, which is what lets body_to() and
      // limit_body() act first.
      if (!ec && !whole_message && active().is_header_done()) co_return ec;
      if (!ec && active().is_done()) {
        // Trailer fields arrive with the last chunk, in the same read.
        if (field_bytes() > kMaxHeaderBytes) co_return bhttp::error::header_limit;
        co_return ec;
      }
      // need_more is no failure: an incomplete piece stays in the buffer until the socket delivers
      // the rest.
      if (ec && ec != bhttp::error::need_more) co_return ec;
      if (!ec && used > 0) continue;
      // What waits unparsed after the header is a chunk line or the
      // trailer fields, which count against the header limit.
      if (active().is_header_done() && header_bytes_ + buffer_.size() > kMaxHeaderBytes) {
        co_return bhttp::error::header_limit;
      }
    }
    auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(kReadChunk), kTuple);
    buffer_.commit(n);
    if (ec == asio::error::eof) {
      // Nothing parsed yet means an ordinary close between requests; otherwise the request was cut
      // short.
      if (!active().got_some()) co_return bhttp::error::end_of_stream;
      co_return bhttp::error::partial_message;
    }
    if (ec) co_return ec;
  }
}

std::size_t RequestReader::put(beast::error_code& ec) {
  std::size_t used = 0;
  try {
    used = active().put(buffer_.data(), ec);
  } catch (const std::length_error&) {  // a field over Beast's own size limit
    // used is still 0 here, so nothing is consumed; the code leads to a 431 instead of an
    // exception that ends the task.
    ec = bhttp::error::header_limit;
  }
  buffer_.consume(used);
  return used;
}

std::size_t RequestReader::field_bytes() {
  const auto& req = header();
  // "GET /a HTTP/1.1" with its line end is 3 + 2 + 12 = 17 bytes; a field "Host: x" is 4 + 1 + 4 =
  // 9.
  std::size_t n = req.method_string().size() + req.target().size() + 12;
  for (const auto& f : req) n += f.name_string().size() + f.value().size() + 4;
  return n;
}

}  // namespace http
