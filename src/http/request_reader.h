// Reading one request off a connection, for the server's sessions: the
// parser with this server's limits (server.h), the checks on a header that
// the parser leaves to us, and the answers to a request that does not get
// as far as its handler. Used by one connection's task at a time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <optional>

#include "http/body_file.h"
#include "http/request.h"
#include "http/response.h"

namespace http {

// Why a request gets an answer before (or instead of) its handler.
struct Refusal {
  Response answer;
};

// 413 past the body limit, 431 past the header limit, 400 otherwise.
Refusal read_error_answer(const boost::beast::error_code& ec);

// Exactly one Host on HTTP/1.1 (400), no transfer coding but chunked (501),
// no Expect but 100-continue (417).
std::optional<Refusal> check_header(const boost::beast::http::request_header<>& req);

// Whether `ec` says the bytes that arrived do not parse (as opposed to a
// connection that closed, reset or stalled, which gets no answer).
bool is_parse_error(const boost::beast::error_code& ec);

// Closing with unread input makes the kernel reset the connection, which can
// destroy an error answer before the client reads it: stops sending, then
// discards what the client still sends, for a bounded time and amount, and
// closes.
boost::asio::awaitable<void> drain_and_close(boost::beast::tcp_stream& stream);

// One request off the wire: parsed here, in the connection's own task, so
// that whatever the parser throws ends this connection and nothing else.
// Header and trailer fields together count against kMaxHeaderBytes, the
// body against `max_body` until limit_body() sets the route's own.
class RequestReader {
 public:
  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;
  using FileParser = boost::beast::http::request_parser<boost::beast::http::file_body>;
  using Message = boost::beast::http::request<boost::beast::http::string_body>;

  RequestReader(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
                std::size_t max_body = kMaxBodyBytes);

  // Once the header is in: the most body bytes still to be taken.
  void limit_body(std::size_t max_bytes);
  // Once the header is in and before any of the body: the body goes to
  // `file` (its descriptor duplicated) rather than into memory. False when
  // the descriptor cannot be duplicated.
  bool body_to(const BodyFile& file);

  const boost::beast::http::request_header<>& header() const;
  bool is_done() const;
  // The whole message; with a file body, the header and an empty body.
  Message release();

  // Until the header (or the whole message) is in. end_of_stream: the
  // connection closed between requests.
  boost::asio::awaitable<boost::beast::error_code> read(bool whole_message);

 private:
  boost::beast::http::basic_parser<true>& active();
  std::size_t put(boost::beast::error_code& ec);
  // The header as sent, give or take white space, trailer fields included.
  std::size_t field_bytes();

  boost::beast::tcp_stream& stream_;
  boost::beast::flat_buffer& buffer_;
  Parser parser_;
  std::optional<FileParser> file_parser_;  // once the body goes to a file
  std::size_t header_bytes_ = 0;
};

}  // namespace http
