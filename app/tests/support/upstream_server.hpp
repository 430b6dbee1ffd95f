#pragma once
// A scriptable HTTP/1.1 upstream (plain or TLS) on an ephemeral 127.0.0.1 port, running on
// its own thread. It records every request it reads and answers as the test's script says.

#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/message.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quav::test {

struct ReceivedRequest {
  boost::beast::http::request_header<> head;
  std::size_t connection = 0; // 1 for the first connection accepted, and so on
  std::uint64_t body_size = 0;
  std::string body; // the first 64 KiB
  bool body_matches_pattern = true;
  bool keep_alive = true;
};

struct Reply {
  enum class Action { answer, close, reset, hang };

  Action action = Action::answer; // close / reset: drop the connection without answering
                                  // hang: no answer; wait until the peer leaves (at most 30 s)
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::uint64_t pattern_body_size = 0; // when set, the body is this many pattern bytes
  std::chrono::milliseconds head_delay{0};
  // The body stops after this many bytes until `release_body()` is called or the peer leaves.
  std::uint64_t pause_body_after = std::numeric_limits<std::uint64_t>::max();
  // When set, the body goes in five pieces, one every fifth of this time.
  std::chrono::milliseconds body_spread{0};
  bool close_after = false; // close once answered, without saying so in the head
  std::string unasked;      // bytes sent after the answer, on a connection kept open
  // Sent in place of an answer: `raw` as it stands, then `flood` over and over until
  // `flood_size` bytes of it have gone; the connection then stays open.
  std::string raw;
  std::string flood;
  std::uint64_t flood_size = 0;
};

// An answer given as soon as a request head with a body has arrived, before any of the body is
// read, and what the upstream does next.
struct EarlyAnswer {
  enum class Then { close, hold, drain }; // hold: keep the connection open and read nothing

  unsigned status = 413;
  std::string body;
  Then then = Then::close;
};

using Script = std::function<Reply(const ReceivedRequest&)>;

class UpstreamServer {
public:
  // `tls` null: plain HTTP.
  explicit UpstreamServer(Script script, std::shared_ptr<boost::asio::ssl::context> tls = nullptr);
  ~UpstreamServer();
  UpstreamServer(const UpstreamServer&) = delete;
  UpstreamServer& operator=(const UpstreamServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }

  std::size_t connections_accepted() const { return connections_; }
  // Whether a connection has come and every one accepted has ended, waiting up to `bound`.
  bool connections_end_within(std::chrono::milliseconds bound) const;
  std::vector<ReceivedRequest> requests() const;
  std::uint64_t body_bytes_received() const { return body_bytes_received_; }
  std::uint64_t body_bytes_sent() const { return body_bytes_sent_; }
  void release_body() { body_released_ = true; }
  // From now on every request with a body is answered early.
  void answer_early(EarlyAnswer answer);
  // From now on requests are not recorded, so that a long load does not grow the heap.
  void stop_recording() { recording_ = false; }

  struct Impl;

private:
  friend struct Impl;
  void record(ReceivedRequest request);
  std::optional<EarlyAnswer> early_answer() const;

  Script script_;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> connections_{0};
  std::atomic<std::size_t> connections_open_{0};
  std::atomic<std::uint64_t> body_bytes_received_{0};
  std::atomic<std::uint64_t> body_bytes_sent_{0};
  std::atomic<bool> body_released_{false};
  std::atomic<bool> recording_{true};
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::optional<EarlyAnswer> early_;
};

// A server TLS context with the given certificate chain and key files.
std::shared_ptr<boost::asio::ssl::context> server_tls_context(const std::string& cert_file,
                                                              const std::string& key_file);

} // namespace quav::test
