#pragma once
// One libcurl easy handle on a multi handle of its own, driven by Asio: its sockets and its
// timer are watched on a strand, so a transfer holds no thread while it waits. Connections
// stay cached in the session between transfers.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <curl/curl.h>

#include <memory>

namespace quav::shell {

class CurlSession {
public:
  explicit CurlSession(boost::asio::any_io_executor executor);
  ~CurlSession();
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  // False when libcurl could not create its handles; the session is then unusable.
  bool valid() const;
  // For setting options between transfers; null when not valid().
  CURL* easy() const;

  // Runs one transfer with the options set on easy() to its end.
  boost::asio::awaitable<CURLcode> perform();

private:
  struct State;
  std::shared_ptr<State> state_;
};

} // namespace quav::shell
