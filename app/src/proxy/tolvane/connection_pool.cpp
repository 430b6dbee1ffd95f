#include "proxy/tolvane/connection_pool.hpp"

#include <boost/asio/post.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cassert>
#include <cerrno>

namespace tolvane {

std::unique_ptr<Connection> ConnectionPool::take(const net::any_io_executor& executor) {
  std::vector<Idle> expired; // closed outside the lock
  std::lock_guard lock(mutex_);
  expire(Clock::now(), expired);
  if (idle_.empty())
    return nullptr;
  const auto* loop = loop_of(executor);
  auto same_loop = std::find_if(idle_.rbegin(), idle_.rend(), [&](const Idle& entry) {
    return loop_of(entry.connection->socket().get_executor()) == loop;
  });
  auto chosen = same_loop != idle_.rend() ? std::prev(same_loop.base()) : std::prev(idle_.end());
  auto taken = std::move(chosen->connection);
  idle_.erase(chosen);
  // Ends the watch; its handler, queued or still to come, finds the connection gone.
  boost::system::error_code ignored;
  taken->socket().cancel(ignored);
  taken->move_to(executor);
  taken->reused = true;
  return taken;
}

void ConnectionPool::put(std::unique_ptr<Connection> connection) {
  assert(connection);
  auto executor = connection->socket().get_executor();
  std::vector<Idle> expired; // closed outside the lock
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    expire(now, expired);
    id = ++last_id_;
    idle_.push_back({std::move(connection), now, id});
  }
  // Armed once the loop has done what it has at hand: off the path of the answer on its way to
  // the client.
  net::post(executor, [pool = weak_from_this(), id] {
    if (auto alive = pool.lock())
      alive->watch(id);
  });
}

void ConnectionPool::watch(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  if (const auto entry = find(id); entry != idle_.end())
    arm(*entry);
}

void ConnectionPool::arm(Idle& entry) {
  entry.connection->socket().async_wait(
      tcp::socket::wait_read,
      [pool = weak_from_this(), id = entry.id](boost::system::error_code ec) {
        if (ec == net::error::operation_aborted)
          return;
        if (auto alive = pool.lock())
          alive->readable(id);
      });
}

void ConnectionPool::readable(std::uint64_t id) {
  std::unique_ptr<Connection> dropped; // closed outside the lock
  std::lock_guard lock(mutex_);
  const auto entry = find(id);
  if (entry == idle_.end())
    return;
  // The event loop may report a readiness that reads have since used up: only a socket that
  // has something to read now (bytes, its end, an error) is given up.
  char byte = 0;
  const auto got =
      ::recv(entry->connection->socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    arm(*entry);
    return;
  }
  dropped = std::move(entry->connection);
  idle_.erase(entry);
}

std::vector<ConnectionPool::Idle>::iterator ConnectionPool::find(std::uint64_t id) {
  return std::find_if(idle_.begin(), idle_.end(),
                      [id](const Idle& entry) { return entry.id == id; });
}

void ConnectionPool::expire(Clock::time_point now, std::vector<Idle>& expired) {
  // Oldest first: the expired ones lead.
  const auto live = std::find_if(idle_.begin(), idle_.end(), [&](const Idle& entry) {
    return now - entry.since <= idle_timeout_;
  });
  expired.insert(expired.end(), std::make_move_iterator(idle_.begin()),
                 std::make_move_iterator(live));
  idle_.erase(idle_.begin(), live);
}

std::size_t ConnectionPool::idle_connections_nr() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

} // namespace tolvane
