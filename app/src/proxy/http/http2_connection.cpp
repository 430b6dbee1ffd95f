/*
 * Runs one HTTP/2 server connection on nghttp2. Socket bytes are fed to the session, whose
 * callbacks keep an Http2Stream per request in streams_. A complete request head spawns a
 * coroutine that calls the service and pumps the response body into the stream's outbound buffer,
 * which nghttp2 pulls as DATA. A write loop drains nghttp2's pending output in batches and sleeps
 * on output_ready_, which every step that may queue output notifies. The session is only touched
 * on strand_. Stream closes arrive through on_stream_close, and a deadline armed while no request
 * is open ends the connection with GOAWAY.
 */
#include "proxy/http/http2_connection.hpp"

#include "common/use_tuple.hpp"
#include "proxy/http/http2_body.hpp"
#include "proxy/http/http2_headers.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <spdlog/spdlog.h>

#include <array>
#include <exception>
#include <vector>

namespace quav::http {
namespace {

namespace net = boost::asio;

// One write takes at most this much of nghttp2's output.
constexpr std::size_t output_batch = 64 * 1024;
// Response body read ahead of the DATA frames that carry it, per stream.
constexpr std::size_t outbound_limit = 64 * 1024;
// Each response read takes up to this much and appends it whole. Because pump_body only waits at
// 64 KiB or more, outbound can reach 64 KiB − 1 + 16 KiB.
constexpr std::size_t body_chunk = 16 * 1024;

// HEAD, 1xx, 204 and 304 answers get no DATA even when the service set a body, and neither does a
// response with no body reader.
bool has_body(beast::http::verb method, const Response& response) {
  const auto status = response.head.result_int();
  return response.body && method != beast::http::verb::head && status >= 200 && status != 204 &&
         status != 304;
}

// nghttp2 is C code: no exception may unwind through it. One that would ends the connection.
template <auto Callback> struct Guarded;

// The specialisation takes the callback's signature apart so that call has exactly the C type
// nghttp2 expects.
template <class R, class... Args, R (*Callback)(Args...)> struct Guarded<Callback> {
  static R call(Args... args) noexcept {
    try {
      return Callback(args...);
    } catch (const std::exception& error) {
      spdlog::error("HTTP/2 connection failed: {}", error.what());
    } catch (...) {
      spdlog::error("HTTP/2 connection failed");
    }
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
};

} // namespace

// nghttp2's callbacks, each handed the connection as its user data.
struct Http2Callbacks {
  static Http2Connection& of(void* user_data) { return *static_cast<Http2Connection*>(user_data); }

  // Trailers arrive as HEADERS of another category and are told apart here.
  static bool is_request_headers(const nghttp2_frame* frame) {
    return frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST;
  }

  // The record exists from the start of the header block, so on_header can find it. For an id
  // already in the map, emplace keeps the existing entry.
  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (is_request_headers(frame)) {
      auto& self = of(user_data);
      self.streams_.emplace(frame->hd.stream_id,
                            std::make_shared<Http2Stream>(frame->hd.stream_id, self.strand_));
    }
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
                       std::uint8_t, void* user_data) {
    if (!is_request_headers(frame)) {
      return 0; // trailers carry nothing the request needs
    }
    const auto stream = of(user_data).find(frame->hd.stream_id);
    if (!stream) {
      return 0;
    }
    const bool fits = add_request_field(*stream, {reinterpret_cast<const char*>(name), name_length},
                                        {reinterpret_cast<const char*>(value), value_length});
    // A temporal failure makes nghttp2 reset only this stream, not the connection.
    return fits ? 0 : NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    auto& self = of(user_data);
    const auto stream = self.find(frame->hd.stream_id);
    if (!stream) {
      return 0;
    }
    const bool ends_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    // The head is complete only on the HEADERS frame itself. An END_STREAM on a later DATA or
    // trailer HEADERS frame ends the body and wakes the reader.
    if (is_request_headers(frame)) {
      self.start_stream(stream, ends_stream);
    } else if (ends_stream &&
               (frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS)) {
      stream->inbound_ended = true;
      stream->inbound_ready.notify();
    }
    return 0;
  }

  // An answer complete before its request ends: the rest of the request is not wanted, so the
  // client is told to stop sending and the stream closes (RFC 9113, 8.1).
  static int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    const bool ends_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0 &&
                             (frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS);
    if (!ends_stream) {
      return 0;
    }
    const auto stream = of(user_data).find(frame->hd.stream_id);
    // Only streams still in the map whose request is unfinished get RST_STREAM NO_ERROR.
    if (stream && !stream->inbound_ended) {
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_NO_ERROR);
    }
    return 0;
  }

  static int on_data_chunk_recv(nghttp2_session* session, std::uint8_t, std::int32_t stream_id,
                                const std::uint8_t* data, std::size_t length, void* user_data) {
    // The connection window reopens at once; each stream's window bounds what waits unread.
    nghttp2_session_consume_connection(session, length);
    const auto stream = of(user_data).find(stream_id);
    if (!stream) {
      return 0;
    }
    // A discarded stream's window reopens at once, so the client can finish sending into nothing.
    if (stream->inbound_discarded) {
      nghttp2_session_consume_stream(session, stream_id, length);
      return 0;
    }
    // The stream window is not reopened here. It reopens only when the body reader consumes, so
    // inbound never exceeds that window.
    const auto space = stream->inbound.prepare(length);
    std::memcpy(space.data(), data, length);
    stream->inbound.commit(length);
    stream->inbound_ready.notify();
    return 0;
  }

  // The record is erased before close_stream runs. Only started streams count in requests_open_,
  // and the last one to close arms the idle deadline unless the connection has ended.
  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t,
                             void* user_data) {
    auto& self = of(user_data);
    if (const auto stream = self.find(stream_id)) {
      self.streams_.erase(stream_id);
      self.close_stream(stream);
      if (stream->started && --self.requests_open_ == 0 && !self.ended_) {
        self.limit_wait(self.options_.limits.idle_timeout);
      }
    }
    return 0;
  }

  // Returning DEFERRED parks the stream until pump_body calls resume_data. EOF is flagged only
  // when the buffer is drained and the body has ended. Every call frees room, so the pump is
  // woken.
  static ssize_t read_response_body(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buffer,
                                    std::size_t length, std::uint32_t* data_flags,
                                    nghttp2_data_source*, void* user_data) {
    const auto stream = of(user_data).find(stream_id);
    if (!stream) {
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    auto& outbound = stream->outbound;
    if (outbound.size() == 0 && !stream->outbound_ended) {
      return NGHTTP2_ERR_DEFERRED;
    }
    const auto n = net::buffer_copy(net::buffer(buffer, length), outbound.data());
    outbound.consume(n);
    if (outbound.size() == 0 && stream->outbound_ended) {
      *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    }
    stream->outbound_room.notify();
    return static_cast<ssize_t>(n);
  }
};

// The strand comes from the socket's executor before the socket is moved. The wakeup and the write
// timer are bound to the strand.
Http2Connection::Http2Connection(net::ip::tcp::socket socket, Service service, Http2Options options)
    : strand_(net::make_strand(socket.get_executor())), socket_(std::move(socket)),
      service_(std::move(service)), options_(options), output_ready_(strand_),
      write_deadline_(strand_) {
  // Output goes out in whole batches; Nagle's algorithm would only hold the next one back.
  boost::system::error_code ignored;
  socket_.set_option(net::ip::tcp::no_delay(true), ignored);

  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(
      callbacks, &Guarded<&Http2Callbacks::on_begin_headers>::call);
  nghttp2_session_callbacks_set_on_header_callback(callbacks,
                                                   &Guarded<&Http2Callbacks::on_header>::call);
  nghttp2_session_callbacks_set_on_frame_recv_callback(
      callbacks, &Guarded<&Http2Callbacks::on_frame_recv>::call);
  nghttp2_session_callbacks_set_on_frame_send_callback(
      callbacks, &Guarded<&Http2Callbacks::on_frame_send>::call);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
      callbacks, &Guarded<&Http2Callbacks::on_data_chunk_recv>::call);
  nghttp2_session_callbacks_set_on_stream_close_callback(
      callbacks, &Guarded<&Http2Callbacks::on_stream_close>::call);

  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  // Stream windows reopen only as handlers read, so a slow handler holds back its own client.
  nghttp2_option_set_no_auto_window_update(option, 1);

  // The session gets this as user data. Nothing else keeps that pointer, and the destructor
  // deletes the session. nghttp2 copies the callbacks and options, so they are freed at once. Any
  // failure is reported as bad_alloc.
  const int rv = nghttp2_session_server_new2(&session_, callbacks, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) {
    throw std::bad_alloc();
  }
}

Http2Connection::~Http2Connection() { nghttp2_session_del(session_); }

net::awaitable<void> Http2Connection::run(std::string already_read) {
  const std::array<nghttp2_settings_entry, 2> settings{{
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, options_.max_concurrent_streams},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(h2_max_header_list_size)},
  }};
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
  // Until the first request head completes, the head timeout bounds the wait.
  limit_wait(options_.limits.head_timeout);

  // If the bytes read before the call already break the session, no read loop starts. The write
  // loop still flushes what nghttp2 queued.
  if (feed(reinterpret_cast<const std::uint8_t*>(already_read.data()), already_read.size())) {
    net::co_spawn(strand_, read_loop(shared_from_this()), net::detached);
  } else {
    reading_ended_ = true;
  }
  try {
    co_await write_loop();
  } catch (const boost::system::system_error&) {
    // Cancelled by whoever awaits the connection: end it like any other.
  }
  end_connection();
}

// Stops on a socket error, a failed feed, the end of the connection, or when nghttp2 wants no more
// input. It then wakes the write loop so that loop sees reading_ended_.
net::awaitable<void> Http2Connection::read_loop(std::shared_ptr<Http2Connection> self) {
  std::array<std::uint8_t, 16 * 1024> buffer;
  while (!self->ended_ && nghttp2_session_want_read(self->session_) != 0) {
    auto [ec, n] = co_await self->socket_.async_read_some(net::buffer(buffer), use_tuple);
    if (ec || !self->feed(buffer.data(), n)) {
      break;
    }
  }
  self->reading_ended_ = true;
  self->output_ready_.notify();
}

bool Http2Connection::feed(const std::uint8_t* data, std::size_t size) {
  const auto rv = nghttp2_session_mem_recv(session_, data, size);
  // Notified before the error check, so output queued during a failed feed still goes out.
  output_ready_.notify();
  if (rv < 0) {
    spdlog::debug("HTTP/2 connection dropped: {}", nghttp2_strerror(static_cast<int>(rv)));
    return false;
  }
  return true;
}

net::awaitable<void> Http2Connection::write_loop() {
  while (!ended_) {
    // nghttp2's output pointer is only valid until its next send call, so each chunk is copied. A
    // batch stops growing once it reaches 64 KiB, and the last chunk may push it past that.
    output_.clear();
    while (output_.size() < output_batch) {
      const std::uint8_t* data = nullptr;
      const auto n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) {
        co_return;
      }
      if (n == 0) {
        break;
      }
      output_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    if (!output_.empty()) {
      if (!co_await write_output()) {
        co_return;
      }
      continue;
    }
    // Exits only when nothing is pending. A GOAWAY queued by the deadline is therefore written
    // before the loop ends.
    if (reading_ended_ ||
        (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0)) {
      co_return;
    }
    co_await output_ready_.wait();
  }
}

net::awaitable<bool> Http2Connection::write_output() {
  // Numbering each write lets a timer left over from an earlier write do nothing. Only a timer for
  // the write still under way closes the socket.
  const auto write = ++writes_started_;
  writing_ = true;
  write_deadline_.expires_after(options_.limits.write_timeout);
  write_deadline_.async_wait(
      net::bind_executor(strand_, [self = shared_from_this(), write](boost::system::error_code ec) {
        if (!ec && self->writing_ && self->writes_started_ == write) {
          boost::system::error_code ignored;
          self->socket_.close(ignored);
        }
      }));
  auto [ec, n] = co_await net::async_write(socket_, net::buffer(output_), use_tuple);
  writing_ = false;
  write_deadline_.cancel();
  co_return !ec;
}

void Http2Connection::start_stream(const std::shared_ptr<Http2Stream>& stream, bool ends_stream) {
  finish_request_head(*stream);
  stream->started = true;
  // The first open request ends the idle or head deadline.
  if (requests_open_++ == 0) {
    end_wait();
  }
  if (ends_stream) {
    stream->inbound_ended = true;
  } else {
    // The reader holds a shared pointer to the stream, so its body outlives the map entry.
    stream->request.body = std::make_unique<Http2BodyReader>(shared_from_this(), stream);
  }
  stream->serving = true;
  net::co_spawn(strand_, serve_stream(shared_from_this(), stream),
                net::bind_cancellation_slot(stream->cancel.slot(), [self = shared_from_this(),
                                                                    stream](std::exception_ptr e) {
                  stream->serving = false;
                  // When the stream has closed, cancellation or failure is expected. Any other
                  // exception resets only this stream with INTERNAL_ERROR.
                  if (!e || stream->closed) {
                    return; // done, or cancelled because the stream went away
                  }
                  try {
                    std::rethrow_exception(e);
                  } catch (const std::exception& error) {
                    spdlog::error("HTTP/2 stream failed: {}", error.what());
                  }
                  self->reset(*stream, NGHTTP2_INTERNAL_ERROR);
                }));
}

net::awaitable<void> Http2Connection::serve_stream(std::shared_ptr<Http2Connection> self,
                                                   std::shared_ptr<Http2Stream> stream) {
  // The method is read before the request is moved into the service.
  const auto method = stream->request.head.method();
  Response response = co_await self->service_(std::move(stream->request));
  // The stream may have closed while the service ran, and then the response is dropped.
  if (stream->closed) {
    co_return;
  }
  const bool with_body = has_body(method, response);
  // A failed submit has already reset the stream, so no body is pumped.
  if (self->submit_response(*stream, response, with_body) && with_body) {
    co_await pump_body(self, stream, std::move(response.body));
  }
}

bool Http2Connection::submit_response(Http2Stream& stream, const Response& response,
                                      bool with_body) {
  const Http2ResponseFields fields(response.head);
  nghttp2_data_provider provider{};
  provider.read_callback = &Guarded<&Http2Callbacks::read_response_body>::call;
  const int rv = nghttp2_submit_response(session_, stream.id, fields.data(), fields.size(),
                                         with_body ? &provider : nullptr);
  output_ready_.notify();
  if (rv != 0) {
    reset(stream, NGHTTP2_INTERNAL_ERROR);
    return false;
  }
  return true;
}

// Every await is followed by a closed check, because the stream can close while suspended. After
// each chunk, or after end of body, resume_data lets nghttp2 pull again.
net::awaitable<void> Http2Connection::pump_body(std::shared_ptr<Http2Connection> self,
                                                std::shared_ptr<Http2Stream> stream, Body body) {
  std::vector<char> chunk(body_chunk);
  for (;;) {
    while (!stream->closed && stream->outbound.size() >= outbound_limit) {
      co_await stream->outbound_room.wait();
    }
    if (stream->closed) {
      co_return;
    }
    const auto got = co_await body->read_some(net::buffer(chunk));
    if (stream->closed) {
      co_return;
    }
    if (!got) {
      self->reset(*stream, NGHTTP2_INTERNAL_ERROR);
      co_return;
    }
    if (*got == 0) {
      stream->outbound_ended = true;
    } else {
      net::buffer_copy(stream->outbound.prepare(*got), net::buffer(chunk.data(), *got));
      stream->outbound.commit(*got);
    }
    self->resume_data(*stream);
    if (stream->outbound_ended) {
      co_return;
    }
  }
}

void Http2Connection::consume(Http2Stream& stream, std::size_t bytes) {
  // nghttp2 no longer knows a closed stream, and zero bytes need no window update.
  if (stream.closed || bytes == 0) {
    return;
  }
  nghttp2_session_consume_stream(session_, stream.id, bytes);
  output_ready_.notify();
}

void Http2Connection::resume_data(Http2Stream& stream) {
  if (stream.closed) {
    return;
  }
  nghttp2_session_resume_data(session_, stream.id);
  output_ready_.notify();
}

void Http2Connection::reset(Http2Stream& stream, std::uint32_t error_code) {
  if (stream.closed) {
    return;
  }
  // The stream's record goes only when nghttp2 reports the close through on_stream_close.
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, error_code);
  output_ready_.notify();
}

void Http2Connection::close_stream(const std::shared_ptr<Http2Stream>& stream) {
  // Both waits are woken so the reader and the pump see closed and stop.
  stream->closed = true;
  stream->inbound_ready.notify();
  stream->outbound_room.notify();
  // Posted, so that no cancelled work runs inside an nghttp2 callback. The stream's coroutine
  // clears `serving` as it completes, after which its cancellation slot is dead.
  net::post(strand_, [stream] {
    if (stream->serving) {
      stream->cancel.emit(net::cancellation_type::terminal);
    }
  });
}

void Http2Connection::end_connection() {
  // Runs once; end_connection may be reached from run and again through later paths.
  if (ended_) {
    return;
  }
  ended_ = true;
  boost::system::error_code ignored;
  socket_.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  write_deadline_.cancel();
  end_wait();
  // The map is moved out and then cleared, since a moved-from map is only valid, not empty. Every
  // callback's find then returns null.
  auto streams = std::move(streams_);
  streams_.clear();
  for (auto& [id, stream] : streams) {
    close_stream(stream);
  }
}

void Http2Connection::limit_wait(Deadlines::Clock::duration limit) {
  // Each wait gets a new number and replaces the previous entry. The callback acts only if its
  // number is still current and the connection still exists.
  const auto wait = ++waits_;
  wait_limit_.reset();
  wait_limit_.emplace(Deadlines::of(strand_).add(
      Deadlines::Clock::now() + limit, strand_,
      [weak = weak_from_this(), wait] {
        const auto self = weak.lock();
        if (!self || self->waits_ != wait || self->ended_) {
          return;
        }
        // GOAWAY first, so the client knows that nothing of it was lost.
        nghttp2_session_terminate_session(self->session_, NGHTTP2_NO_ERROR);
        self->output_ready_.notify();
        // Setting reading_ended_ lets the write loop exit once the GOAWAY is flushed.
        self->reading_ended_ = true;
      },
      Deadlines::Early::when_short));
}

void Http2Connection::end_wait() {
  // Bumping the number makes a callback already fired for the old wait do nothing.
  ++waits_;
  wait_limit_.reset();
}

// Returns null for ids never seen, already closed, or dropped by end_connection.
std::shared_ptr<Http2Stream> Http2Connection::find(std::int32_t stream_id) const {
  const auto it = streams_.find(stream_id);
  return it == streams_.end() ? nullptr : it->second;
}

} // namespace quav::http
