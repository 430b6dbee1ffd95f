#pragma once
// One HTTP/2 connection: nghttp2's server session driven by a read loop and a write loop, and
// one coroutine per stream, all on the connection's strand.

#include "proxy/http/deadlines.hpp"
#include "proxy/http/http2_session.hpp"
#include "proxy/http/http2_stream.hpp"
#include "proxy/http/http2_wakeup.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <nghttp2/nghttp2.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace quav::http {

class Http2Connection : public std::enable_shared_from_this<Http2Connection> {
public:
  Http2Connection(boost::asio::ip::tcp::socket socket, Service service, Http2Options options);
  ~Http2Connection();
  Http2Connection(const Http2Connection&) = delete;
  Http2Connection& operator=(const Http2Connection&) = delete;

  // Runs on the strand until the connection has ended.
  boost::asio::awaitable<void> run(std::string already_read);

  const boost::asio::strand<boost::asio::any_io_executor>& strand() const { return strand_; }

  // For the body reader and the response pump; each ignores a closed stream.
  void consume(Http2Stream& stream, std::size_t bytes);
  void resume_data(Http2Stream& stream);
  void reset(Http2Stream& stream, std::uint32_t error_code);

private:
  friend struct Http2Callbacks;

  // The loops and stream coroutines take the connection by shared pointer: they may outlive run().
  static boost::asio::awaitable<void> read_loop(std::shared_ptr<Http2Connection> self);
  static boost::asio::awaitable<void> serve_stream(std::shared_ptr<Http2Connection> self,
                                                   std::shared_ptr<Http2Stream> stream);
  static boost::asio::awaitable<void> pump_body(std::shared_ptr<Http2Connection> self,
                                                std::shared_ptr<Http2Stream> stream, Body body);
  boost::asio::awaitable<void> write_loop();
  boost::asio::awaitable<bool> write_output();
  void start_stream(const std::shared_ptr<Http2Stream>& stream, bool ends_stream);
  bool submit_response(Http2Stream& stream, const Response& response, bool with_body);
  bool feed(const std::uint8_t* data, std::size_t size);
  void close_stream(const std::shared_ptr<Http2Stream>& stream);
  void end_connection();
  // Ends the connection unless a request starts within `limit`.
  void limit_wait(Deadlines::Clock::duration limit);
  void end_wait();
  std::shared_ptr<Http2Stream> find(std::int32_t stream_id) const;

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  boost::asio::ip::tcp::socket socket_;
  Service service_;
  Http2Options options_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<std::int32_t, std::shared_ptr<Http2Stream>> streams_;
  std::string output_;
  Http2Wakeup output_ready_;
  boost::asio::steady_timer write_deadline_;
  std::uint64_t writes_started_ = 0;
  // Requests started and not yet closed; with none, the connection waits under `wait_limit_`.
  std::size_t requests_open_ = 0;
  std::optional<Deadlines::Entry> wait_limit_;
  std::uint64_t waits_ = 0; // tells the current wait from an ended one
  bool writing_ = false;
  bool reading_ended_ = false;
  bool ended_ = false;
};

} // namespace quav::http
