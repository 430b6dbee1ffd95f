/*
 * Drives an nghttp2 client session by hand over a non-blocking loopback TCP socket. The public
 * calls only queue frames in the session. pump_once moves those frames out through the output_
 * buffer and feeds whatever the socket returns back into the session. The static callbacks in
 * H2ClientCallbacks turn session events into per-stream H2Exchange records and pull request body
 * bytes from per-stream Upload buffers, both keyed by stream id. Nothing reaches the wire until
 * pump_until or finish runs. A socket or protocol failure sets connection_closed_ and is not
 * thrown.
 */
#include "http2_test_client.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace quav::http::test {
namespace {

namespace net = boost::asio;

// The entry only points into the two strings, so they must stay alive until nghttp2_submit_request
// returns; request keeps pseudo, authority and fields in scope for that reason.
nghttp2_nv make_nv(const std::string& name, const std::string& value) {
  return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                    value.size(), NGHTTP2_NV_FLAG_NONE};
}

// 2^31 - 1 = 2147483647, the largest flow-control window HTTP/2 allows.
constexpr std::int32_t widest_window = (1U << 31) - 1;

} // namespace

// Names are matched exactly and case-sensitively; values come back in arrival order, repeats
// included, and the result is empty if the name never came.
std::vector<std::string> H2Exchange::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (n == name) {
      out.push_back(v);
    }
  }
  return out;
}

// Each callback recovers the client from user_data, which the constructor sets to `this`. Lookups
// use operator[], so an event for a stream id not yet seen creates its record.
struct H2ClientCallbacks {
  static H2TestClient& of(void* user_data) { return *static_cast<H2TestClient*>(user_data); }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
                       std::uint8_t, void* user_data) {
    auto& exchange = of(user_data).exchanges_[frame->hd.stream_id];
    const std::string n(reinterpret_cast<const char*>(name), name_length);
    const std::string v(reinterpret_cast<const char*>(value), value_length);
    // :status is parsed into status rather than stored, so headers holds only the ordinary
    // response fields.
    if (n == ":status") {
      exchange.status = std::stoi(v);
    } else {
      exchange.headers.emplace_back(n, v);
    }
    return 0;
  }

  static int on_data_chunk_recv(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                                const std::uint8_t* data, std::size_t length, void* user_data) {
    of(user_data).exchanges_[stream_id].body.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }

  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code,
                             void* user_data) {
    auto& exchange = of(user_data).exchanges_[stream_id];
    exchange.closed = true;
    exchange.error_code = error_code;
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type == NGHTTP2_GOAWAY) {
      of(user_data).goaway_received_ = true;
    }
    return 0;
  }

  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type == NGHTTP2_DATA) {
      // Adds each DATA frame's payload length once the frame has been written to the output, not
      // when the server receives it.
      of(user_data).exchanges_[frame->hd.stream_id].data_sent += frame->hd.length;
    }
    return 0;
  }

  static ssize_t read_upload(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buffer,
                             std::size_t length, std::uint32_t* data_flags, nghttp2_data_source*,
                             void* user_data) {
    auto& upload = of(user_data).uploads_[stream_id];
    // NGHTTP2_ERR_DEFERRED parks the stream until nghttp2_session_resume_data, which send_body
    // calls after adding bytes, so a body can arrive in several pieces.
    if (upload.pending.empty() && !upload.last) {
      return NGHTTP2_ERR_DEFERRED;
    }
    // Hands out at most what nghttp2 asks for: with 100000 bytes pending and length 16384, 16384
    // bytes go and 83616 wait for the next call.
    const auto n = std::min(length, upload.pending.size());
    std::memcpy(buffer, upload.pending.data(), n);
    upload.pending.erase(0, n);
    // EOF is set only once pending is drained and last was given, so send_body(id, "", true) ends
    // a body with a final zero-length read.
    if (upload.pending.empty() && upload.last) {
      *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    }
    return static_cast<ssize_t>(n);
  }
};

H2TestClient::H2TestClient(std::uint16_t port, H2ClientOptions options)
    : socket_(io_), options_(options) {
  // The connect blocks and throws on failure; it happens before the socket is made non-blocking.
  socket_.connect({net::ip::make_address("127.0.0.1"), port});
  socket_.set_option(net::ip::tcp::no_delay(true));
  // Non-blocking mode makes write_some and read_some in pump_once report would_block instead of
  // stalling the loop.
  socket_.non_blocking(true);

  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &H2ClientCallbacks::on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks,
                                                            &H2ClientCallbacks::on_data_chunk_recv);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks,
                                                         &H2ClientCallbacks::on_stream_close);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks,
                                                       &H2ClientCallbacks::on_frame_recv);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks,
                                                       &H2ClientCallbacks::on_frame_send);
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  // With consume_data false, received DATA is never acknowledged by WINDOW_UPDATE, so the server's
  // windows stay closed once used up.
  nghttp2_option_set_no_auto_window_update(option, options_.consume_data ? 0 : 1);
  nghttp2_session_client_new2(&session_, callbacks, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);

  // SETTINGS raises the initial window of every stream, and set_local_window_size raises the
  // connection window on stream 0, which SETTINGS cannot change.
  if (options_.huge_windows) {
    const nghttp2_settings_entry window{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, widest_window};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, &window, 1);
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, widest_window);
  } else {
    // An empty SETTINGS frame is still submitted, because the client preface must be followed by a
    // SETTINGS frame.
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
}

H2TestClient::~H2TestClient() { nghttp2_session_del(session_); }

std::int32_t H2TestClient::request(std::string_view method, std::string_view path,
                                   const Fields& fields, bool open_body) {
  // Pseudo-header fields go first, as HTTP/2 requires them to come before the regular fields taken
  // from `fields`.
  const std::vector<std::pair<std::string, std::string>> pseudo{
      {":method", std::string(method)},
      {":scheme", "http"},
      {":path", std::string(path)},
  };
  std::vector<nghttp2_nv> nva;
  for (const auto& [n, v] : pseudo) {
    nva.push_back(make_nv(n, v));
  }
  const bool sets_authority = std::any_of(fields.begin(), fields.end(),
                                          [](const auto& f) { return f.first == ":authority"; });
  const std::pair<std::string, std::string> authority{":authority", "127.0.0.1"};
  if (!sets_authority) {
    nva.push_back(make_nv(authority.first, authority.second));
  }
  for (const auto& [n, v] : fields) {
    nva.push_back(make_nv(n, v));
  }
  nghttp2_data_provider provider{};
  // The provider carries no source; read_upload finds the body in uploads_ by stream id instead.
  provider.read_callback = &H2ClientCallbacks::read_upload;
  const auto id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(),
                                         open_body ? &provider : nullptr, nullptr);
  if (id < 0) {
    throw std::runtime_error(nghttp2_strerror(id));
  }
  // Creates the empty record at once, so exchange(id) and finish see the stream before any
  // response arrives.
  exchanges_[id];
  return id;
}

void H2TestClient::send_body(std::int32_t stream_id, std::string_view data, bool last) {
  auto& upload = uploads_[stream_id];
  // Bytes accumulate; each call overwrites last, so only the latest call decides whether the body
  // ends.
  upload.pending += data;
  upload.last = last;
  nghttp2_session_resume_data(session_, stream_id);
}

void H2TestClient::reset(std::int32_t stream_id, std::uint32_t error_code) {
  // The RST_STREAM is only queued here; it reaches the server at the next pump.
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, error_code);
}

// done is checked before every round, so a condition that already holds returns true with no I/O.
// Each round waits at most 5 ms, so the deadline is overshot by about one round.
bool H2TestClient::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    pump_once(std::chrono::milliseconds(5));
  }
  return true;
}

const H2Exchange& H2TestClient::finish(std::int32_t stream_id) {
  // Stops when the connection drops as well, so the returned record can still have closed false.
  // After the default 10 s limit it is returned as it stands.
  pump_until([&] { return exchanges_[stream_id].closed || connection_closed_; });
  return exchanges_[stream_id];
}

void H2TestClient::pump_once(std::chrono::milliseconds wait) {
  // Drains every frame the session has ready into output_, until mem_send reports nothing more (0)
  // or an error (negative).
  for (;;) {
    const std::uint8_t* data = nullptr;
    const auto n = nghttp2_session_mem_send(session_, &data);
    if (n <= 0) {
      break;
    }
    output_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  boost::system::error_code ec;
  // One write_some per call. A partial write leaves the rest for the next pump, and would_block
  // simply waits.
  if (!output_.empty() && !connection_closed_) {
    const auto n = socket_.write_some(net::buffer(output_), ec);
    if (!ec) {
      output_.erase(0, n);
    } else if (ec != net::error::would_block) {
      connection_closed_ = true;
    }
  }
  // Still sleeps when not reading, so pump_until does not spin at full speed.
  if (!reading_ || connection_closed_) {
    std::this_thread::sleep_for(wait);
    return;
  }
  pollfd fd{socket_.native_handle(), POLLIN, 0};
  // Waits up to `wait` ms for readable data; a timeout or a poll error ends this round.
  if (::poll(&fd, 1, static_cast<int>(wait.count())) <= 0) {
    return;
  }
  std::array<std::uint8_t, 64 * 1024> buffer;
  // At most 64 KiB is read per pump. An orderly close from the peer arrives as an error code and
  // marks the connection closed.
  const auto n = socket_.read_some(net::buffer(buffer), ec);
  if (ec == net::error::would_block) {
    return;
  }
  if (ec) {
    connection_closed_ = true;
    return;
  }
  // mem_recv runs the callbacks synchronously, so exchanges_ is up to date when this returns.
  if (nghttp2_session_mem_recv(session_, buffer.data(), n) < 0) {
    connection_closed_ = true;
  }
}

} // namespace quav::http::test
