#include "proxy/tolvane/connection_pool.hpp"

#include <algorithm>
#include <cassert>
#include <iterator>

namespace tolvane {

std::unique_ptr<Connection> ConnectionPool::take(const std::string& key,
                                                 const net::any_io_executor& executor) {
  std::vector<std::unique_ptr<Connection>> discarded; // closed outside the lock
  std::lock_guard lock(mutex_);
  const auto found = idle_.find(key);
  if (found == idle_.end())
    return nullptr;
  auto& idle = found->second;
  const auto now = Clock::now();
  // Oldest first: the expired ones lead.
  const auto live = std::find_if(idle.begin(), idle.end(), [&](const Idle& entry) {
    return now - entry.since <= idle_timeout_;
  });
  for (auto it = idle.begin(); it != live; ++it)
    discarded.push_back(std::move(it->connection));
  idle.erase(idle.begin(), live);

  const auto* loop = loop_of(executor);
  std::unique_ptr<Connection> taken;
  while (!idle.empty() && !taken) {
    auto same_loop = std::find_if(idle.rbegin(), idle.rend(), [&](const Idle& entry) {
      return loop_of(entry.connection->socket().get_executor()) == loop;
    });
    auto chosen = same_loop != idle.rend() ? std::prev(same_loop.base()) : std::prev(idle.end());
    auto connection = std::move(chosen->connection);
    idle.erase(chosen);
    if (connection->closed_while_idle())
      discarded.push_back(std::move(connection));
    else
      taken = std::move(connection);
  }
  // An emptied list stays for the connection's return: a key's list is made once, not per request.
  if (taken) {
    taken->move_to(executor);
    taken->reused = true;
    ++reused_;
  }
  return taken;
}

void ConnectionPool::put(std::unique_ptr<Connection> connection) {
  assert(connection);
  std::vector<Idle> expired; // closed outside the lock
  std::lock_guard lock(mutex_);
  auto& idle = idle_[connection->pool_key()];
  const auto now = Clock::now();
  // Oldest first: the expired ones lead.
  const auto live = std::find_if(idle.begin(), idle.end(),
                                 [&](const Idle& entry) { return now - entry.since <= idle_timeout_; });
  expired.insert(expired.end(), std::make_move_iterator(idle.begin()), std::make_move_iterator(live));
  idle.erase(idle.begin(), live);
  idle.push_back({std::move(connection), now});
}

void ConnectionPool::count_new_connection() {
  std::lock_guard lock(mutex_);
  ++total_new_;
}

std::size_t ConnectionPool::idle_connections_nr() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [key, idle] : idle_)
    count += idle.size();
  return count;
}

std::uint64_t ConnectionPool::total_new_connections_nr() const {
  std::lock_guard lock(mutex_);
  return total_new_;
}

std::uint64_t ConnectionPool::reused_connections_nr() const {
  std::lock_guard lock(mutex_);
  return reused_;
}

} // namespace tolvane
