/*
 * Picks idle connections under the table's mutex, then posts each close to that connection's own
 * executor, so the lock is not held while a stream is touched. The list holds raw pointers, and
 * unlist keeps it in step with each connection's listed flag, so repeated idle or busy calls do no
 * harm.
 */
#include "http/connections.h"

#include <boost/asio/post.hpp>
#include <vector>

namespace http {

void close_if_idle(const std::shared_ptr<Connection>& c) {
  boost::asio::post(c->stream.get_executor(), [c] {
    if (c->open && c->idle) c->stream.close();
  });
}

bool Connections::admit() {
  std::shared_ptr<Connection> victim;
  {
    common::MutexLock lock(mutex_);
    if (open_ >= max_open_) {
      if (idle_.empty()) return false;
      // The shared pointer keeps the victim alive once the lock is released.
      victim = idle_.front()->shared_from_this();
      unlist(*victim);
    }
    // The victim counts until its own leave: at a bound of 100, open_ reads 101 meanwhile.
    ++open_;
  }
  if (victim) close_if_idle(victim);
  return true;
}

void Connections::idle(Connection& c) {
  common::MutexLock lock(mutex_);
  if (c.listed) return;
  c.idle_at = idle_.insert(idle_.end(), &c);
  c.listed = true;
}

void Connections::busy(Connection& c) {
  common::MutexLock lock(mutex_);
  unlist(c);
}

void Connections::leave(Connection& c) {
  common::MutexLock lock(mutex_);
  unlist(c);
  --open_;
}

void Connections::close_idle() {
  std::vector<std::shared_ptr<Connection>> idle;
  {
    common::MutexLock lock(mutex_);
    while (!idle_.empty()) {
      idle.push_back(idle_.front()->shared_from_this());
      unlist(*idle.back());
    }
  }
  for (auto& c : idle) close_if_idle(c);
}

std::size_t Connections::open() const {
  common::MutexLock lock(mutex_);
  return open_;
}

void Connections::unlist(Connection& c) {
  if (!c.listed) return;
  idle_.erase(c.idle_at);
  c.listed = false;
}

}  // namespace http
