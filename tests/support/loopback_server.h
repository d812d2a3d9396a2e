// A real server on an ephemeral loopback port, serving `router` on a thread
// of its own until destroyed.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <thread>

#include "http/server.h"

namespace testing_support {

class LoopbackServer {
 public:
  LoopbackServer(const http::Router& router, std::size_t io_threads, http::Workers workers,
                 http::AnswerCache* cache = nullptr)
      : runtime_(io_threads, workers), server_(runtime_, router, cache) {
    if (!server_.bind("127.0.0.1", 0).ok()) throw std::runtime_error("bind failed");
    serving_ = std::thread([this] { server_.run(); });
  }
  ~LoopbackServer() {
    server_.stop();
    serving_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  unsigned short port() const { return server_.port(); }

 private:
  http::Runtime runtime_;
  http::Server server_;
  std::thread serving_;
};

}  // namespace testing_support
