#pragma once
// The state of one HTTP/2 stream, shared by the connection's frame callbacks, the stream's
// coroutine, its request-body reader and its response-body pump. Everything runs on the
// connection's strand.

#include "proxy/http/http2_wakeup.hpp"
#include "proxy/http/message.hpp"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <cstdint>
#include <string>

namespace quav::http {

struct Http2Stream {
  Http2Stream(std::int32_t stream_id, const boost::asio::any_io_executor& executor)
      : id(stream_id), inbound_ready(executor), outbound_room(executor) {}

  const std::int32_t id;

  // The request head as its header fields arrive.
  Request request;
  std::string authority;
  std::string cookie;
  std::size_t header_list_size = 0;

  // Set once nghttp2 has closed the stream (finished, reset by either side, or the connection
  // ended); from then on nothing may touch the stream through nghttp2.
  bool closed = false;
  // Set once the request head has ended and the request is handed on.
  bool started = false;
  // True while the stream's coroutine runs; closing the stream then cancels it.
  bool serving = false;
  boost::asio::cancellation_signal cancel;

  // Request body received and not yet read by the handler; its stream window is reopened only as
  // the handler reads, so it never holds more than one window.
  boost::beast::flat_buffer inbound;
  bool inbound_ended = false;
  // The handler dropped the request body: what still arrives is thrown away.
  bool inbound_discarded = false;
  Http2Wakeup inbound_ready;

  // Response body read from the handler's reader and not yet taken into DATA frames.
  boost::beast::flat_buffer outbound;
  bool outbound_ended = false;
  Http2Wakeup outbound_room;
};

} // namespace quav::http
