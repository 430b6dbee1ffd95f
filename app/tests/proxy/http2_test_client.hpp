#pragma once
// A blocking HTTP/2 client for tests, built on nghttp2's client session: it can hold streams
// open, send bodies piece by piece, reset streams and stop reading, which the command-line
// clients cannot.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <nghttp2/nghttp2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quav::http::test {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct H2Exchange {
  int status = 0;
  Fields headers;
  std::string body;
  bool closed = false;
  std::uint32_t error_code = 0; // the stream's close reason: NGHTTP2_NO_ERROR, NGHTTP2_CANCEL, ...
  std::size_t data_sent = 0;    // request body bytes sent so far

  std::vector<std::string> values(std::string_view name) const;
};

struct H2ClientOptions {
  // Open every window wide at once, so that only the socket limits the server's output.
  bool huge_windows = false;
  // Leave received DATA unacknowledged, so the server's windows close after 64 KiB.
  bool consume_data = true;
};

class H2TestClient {
public:
  explicit H2TestClient(std::uint16_t port, H2ClientOptions options = {});
  ~H2TestClient();
  H2TestClient(const H2TestClient&) = delete;
  H2TestClient& operator=(const H2TestClient&) = delete;

  // Opens a stream. With `open_body` the request body follows through send_body().
  std::int32_t request(std::string_view method, std::string_view path, const Fields& fields = {},
                       bool open_body = false);
  void send_body(std::int32_t stream_id, std::string_view data, bool last);
  void reset(std::int32_t stream_id, std::uint32_t error_code = NGHTTP2_CANCEL);

  // Exchanges frames until `done` holds or `limit` passes; returns whether `done` holds.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Pumps until the stream has closed.
  const H2Exchange& finish(std::int32_t stream_id);
  // From now on nothing is read from the socket.
  void stop_reading() { reading_ = false; }

  H2Exchange& exchange(std::int32_t stream_id) { return exchanges_[stream_id]; }
  bool connection_closed() const { return connection_closed_; }
  bool goaway_received() const { return goaway_received_; }

private:
  friend struct H2ClientCallbacks;
  struct Upload {
    std::string pending;
    bool last = false;
  };
  void pump_once(std::chrono::milliseconds wait);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  nghttp2_session* session_ = nullptr;
  H2ClientOptions options_;
  std::map<std::int32_t, H2Exchange> exchanges_;
  std::map<std::int32_t, Upload> uploads_;
  std::string output_;
  bool reading_ = true;
  bool connection_closed_ = false;
  bool goaway_received_ = false;
};

} // namespace quav::http::test
