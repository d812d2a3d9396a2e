#include "http/server.h"

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "http/browser_headers.h"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using asio::use_awaitable;
constexpr auto kTuple = asio::as_tuple(use_awaitable);

namespace {

// The answer to one request. Most handlers reply before dispatch returns,
// and the connection then goes on without suspending; a handler that replies
// later, from any thread, resumes the connection on its own executor.
class PendingAnswer {
 public:
  // The router's `reply`: the first call counts, later ones are ignored.
  void deliver(Response res) {
    std::unique_lock lock(mutex_);
    if (delivered_) return;
    delivered_ = true;
    if (!resume_) {
      early_ = std::move(res);
      return;
    }
    auto resume = std::move(resume_);
    lock.unlock();
    resume(std::move(res));
  }

  std::optional<Response> take_early() {
    std::lock_guard lock(mutex_);
    return std::move(early_);
  }

  template <class Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void(Response)>(
        [this](auto handler) {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          auto ex = asio::get_associated_executor(*shared);
          auto resume = [shared, ex](Response res) {
            asio::post(ex, [shared, res = std::move(res)]() mutable {
              std::move (*shared)(std::move(res));
            });
          };
          std::unique_lock lock(mutex_);
          if (early_) {  // delivered between take_early() and now
            auto res = std::move(*early_);
            early_.reset();
            lock.unlock();
            resume(std::move(res));
          } else {
            resume_ = std::move(resume);
          }
        },
        token);
  }

 private:
  std::mutex mutex_;
  bool delivered_ = false;
  std::optional<Response> early_;
  std::function<void(Response)> resume_;
};

asio::awaitable<Response> dispatch(const Router& router, Request& req) {
  auto pending = std::make_shared<PendingAnswer>();
  try {
    router.dispatch(req, [pending](Response res) { pending->deliver(std::move(res)); });
  } catch (const std::exception& e) {
    pending->deliver(text(500, std::string("Internal error: ") + e.what()));
  }
  if (auto early = pending->take_early()) co_return std::move(*early);
  co_return co_await pending->async_wait(use_awaitable);
}

bhttp::response<bhttp::string_body> to_wire(Response res, unsigned version, bool head) {
  add_browser_headers(res);
  bhttp::response<bhttp::string_body> out{static_cast<bhttp::status>(res.status), version};
  if (!res.content_type.empty()) out.set(bhttp::field::content_type, res.content_type);
  for (auto& [name, value] : res.headers) out.set(name, value);
  out.body() = std::move(res.body);
  out.prepare_payload();
  // HEAD keeps GET's headers, Content-Length included, and sends no body.
  if (head) out.body().clear();
  return out;
}

Response read_error_answer(const beast::error_code& ec) {
  if (ec == bhttp::error::body_limit) return text(413, "Request body is too large");
  if (ec == bhttp::error::header_limit) return text(431, "Request headers are too large");
  return text(400, "Bad request: " + ec.message());
}

// Closing with unread input makes the kernel reset the connection, which can
// destroy an error answer before the client reads it: stop sending, then
// discard what the client still sends, for a bounded time and amount.
asio::awaitable<void> drain_and_close(beast::tcp_stream& stream) {
  constexpr std::size_t kMaxDrainBytes = 4 * kMaxBodyBytes;
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expires_after(std::chrono::seconds(2));
  std::array<char, 16384> sink;
  for (std::size_t drained = 0; drained < kMaxDrainBytes;) {
    auto [rec, n] = co_await stream.async_read_some(asio::buffer(sink), kTuple);
    if (rec) break;
    drained += n;
  }
  stream.socket().close(ec);
}

// The headers and peer address that the origin and login checks read.
void fill_trust_fields(Request& req, const bhttp::request<bhttp::string_body>& wire,
                       const std::string& client_address) {
  req.host = std::string(wire[bhttp::field::host]);
  req.origin = std::string(wire[bhttp::field::origin]);
  req.sec_fetch_site = std::string(wire["Sec-Fetch-Site"]);
  req.referer = std::string(wire[bhttp::field::referer]);
  req.cookie = std::string(wire[bhttp::field::cookie]);
  req.client_address = client_address;
}

std::string peer_address(const beast::tcp_stream& stream) {
  beast::error_code ec;
  auto endpoint = stream.socket().remote_endpoint(ec);
  return ec ? std::string() : endpoint.address().to_string();
}

asio::awaitable<void> serve(beast::tcp_stream stream, const Router& router) {
  const std::string client_address = peer_address(stream);
  beast::flat_buffer buffer;
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(kMaxHeaderBytes);
    parser.body_limit(kMaxBodyBytes);
    stream.expires_after(kRequestTimeout);
    auto [ec, n] = co_await bhttp::async_read(stream, buffer, parser, kTuple);
    if (ec) {
      // Only a request that arrived but does not parse gets an answer; a
      // closed, reset or stalled connection is simply dropped.
      bool malformed =
          ec.category() == bhttp::make_error_code(bhttp::error::body_limit).category() &&
          ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
      if (malformed) {
        auto res = to_wire(read_error_answer(ec), 11, false);
        res.keep_alive(false);
        stream.expires_after(kRequestTimeout);
        co_await bhttp::async_write(stream, res, kTuple);
        co_await drain_and_close(stream);
        co_return;
      }
      break;
    }

    auto wire_req = parser.release();
    Request req;
    req.method = std::string(wire_req.method_string());
    req.target = std::string(wire_req.target());
    req.content_type = std::string(wire_req[bhttp::field::content_type]);
    req.body = std::move(wire_req.body());
    fill_trust_fields(req, wire_req, client_address);

    Response answer = co_await dispatch(router, req);
    auto res =
        to_wire(std::move(answer), wire_req.version(), wire_req.method() == bhttp::verb::head);
    res.keep_alive(wire_req.keep_alive());
    stream.expires_after(kRequestTimeout);
    auto [wec, written] = co_await bhttp::async_write(stream, res, kTuple);
    if (wec || !res.keep_alive()) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

// One single-threaded io_context per worker thread, connections dealt out
// round-robin: a single context shared by all threads spent most of its time
// in contention on its scheduler's lock. Each context keeps its locking,
// since handlers may answer from other threads.
struct Runtime::Impl {
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::size_t next = 0;

  explicit Impl(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i)
      contexts.push_back(std::make_unique<asio::io_context>(1));
  }
  asio::io_context& first() { return *contexts.front(); }
  asio::io_context& next_context() { return *contexts[next++ % contexts.size()]; }
  void stop() {
    for (auto& c : contexts) c->stop();
  }
};

Runtime::Runtime(std::size_t threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  impl_ = std::make_unique<Impl>(threads);
}

Runtime::~Runtime() = default;

struct Server::Impl {
  Runtime::Impl& runtime;
  const Router& router;
  tcp::acceptor acceptor{runtime.first()};
  std::string failure;

  Impl(Runtime::Impl& rt, const Router& r) : runtime(rt), router(r) {}

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(runtime.next_context(), kTuple);
      if (ec) {
        // Out of descriptors or a connection reset before accept: pause and retry.
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
            ec == asio::error::connection_aborted || ec == asio::error::no_memory) {
          asio::steady_timer pause(runtime.first(), std::chrono::milliseconds(50));
          co_await pause.async_wait(kTuple);
          continue;
        }
        failure = ec.message();
        runtime.stop();
        co_return;
      }
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto ex = socket.get_executor();
      asio::co_spawn(ex, serve(beast::tcp_stream(std::move(socket)), router), asio::detached);
    }
  }
};

Server::Server(Runtime& runtime, const Router& router)
    : impl_(std::make_unique<Impl>(*runtime.impl_, router)) {}

Server::~Server() = default;

common::Expected<Bound, std::string> Server::bind(const std::string& address, unsigned short port) {
  beast::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) return common::Unexpected{ec.message()};
  tcp::endpoint endpoint(ip, port);
  auto& acceptor = impl_->acceptor;
  if (acceptor.open(endpoint.protocol(), ec); ec) return common::Unexpected{ec.message()};
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (acceptor.bind(endpoint, ec); ec) return common::Unexpected{ec.message()};
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return common::Unexpected{ec.message()};
  }
  return Bound{};
}

unsigned short Server::port() const {
  beast::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

void Server::stop() { impl_->runtime.stop(); }

std::string Server::run() {
  auto& contexts = impl_->runtime.contexts;
  asio::co_spawn(impl_->runtime.first(), impl_->accept_loop(), asio::detached);
  // Keeps a context without connections from returning at once.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
  for (auto& c : contexts) busy.push_back(asio::make_work_guard(*c));
  std::vector<std::thread> workers;
  for (std::size_t i = 1; i < contexts.size(); ++i) {
    workers.emplace_back([&c = *contexts[i]] { c.run(); });
  }
  contexts.front()->run();
  for (auto& w : workers) w.join();
  return impl_->failure.empty() ? "server stopped" : impl_->failure;
}

}  // namespace http
