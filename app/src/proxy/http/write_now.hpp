#pragma once
// Writes a serialized HTTP message at once where the socket takes it, waiting only for the rest.
// Heads and small bodies fit a socket's send buffer, and a write done at once saves the trip
// through the event loop that even an immediately completed asynchronous write costs.

#include "common/use_tuple.hpp"
#include "proxy/http/head_text.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <tuple>
#include <type_traits>

namespace quav::http {

enum class WritePart { header, whole };

// For a write with no time limit of its own.
struct NoWriteLimit {
  int operator()() const { return 0; }
};

// Writes the serializer's head, or all it has ready (beast::http::error::need_buffer when a
// streamed body wants its next piece), through `stream`. Only a plain TCP socket is written
// at once; it is put in non-blocking mode for that. When the write has to wait, `start_limit`
// is called first and what it returns is kept until the wait ends: a time limit costs nothing
// for a write done at once.
template <class Stream, class Serializer, class StartLimit = NoWriteLimit>
boost::asio::awaitable<boost::system::error_code>
write_now(Stream& stream, Serializer& serializer, WritePart part, StartLimit start_limit = {}) {
  namespace net = boost::asio;
  namespace http = boost::beast::http;
  boost::system::error_code ec;
  if constexpr (std::is_same_v<Stream, net::ip::tcp::socket>) {
    if (!stream.non_blocking())
      stream.non_blocking(true, ec);
    if (!ec) {
      if (part == WritePart::header)
        http::write_header(stream, serializer, ec);
      else
        http::write(stream, serializer, ec);
      if (ec != net::error::would_block && ec != net::error::try_again)
        co_return ec;
    }
  }
  [[maybe_unused]] auto limit = start_limit();
  if (part == WritePart::header)
    std::tie(ec, std::ignore) = co_await http::async_write_header(stream, serializer, use_tuple);
  else
    std::tie(ec, std::ignore) = co_await http::async_write(stream, serializer, use_tuple);
  co_return ec;
}

// Writes a message whose body is all in its buffer (`more` false, not chunked) as write_now()
// does, with the head made by head_text(): the head and the body go in one gathered write
// without the serializer. Streams other than a plain TCP socket go through the serializer.
template <class Stream, bool isRequest, class StartLimit = NoWriteLimit>
boost::asio::awaitable<boost::system::error_code>
write_whole_now(Stream& stream,
                boost::beast::http::message<isRequest, boost::beast::http::buffer_body>& message,
                StartLimit start_limit = {}) {
  namespace net = boost::asio;
  if constexpr (std::is_same_v<Stream, net::ip::tcp::socket>) {
    boost::system::error_code ec;
    const auto head = head_text(message.base());
    const auto& body = message.body();
    const std::array<net::const_buffer, 2> pieces{net::buffer(head),
                                                  net::const_buffer(body.data, body.size)};
    std::size_t written = 0;
    if (!stream.non_blocking())
      stream.non_blocking(true, ec);
    if (!ec) {
      written = net::write(stream, pieces, ec);
      if (ec != net::error::would_block && ec != net::error::try_again)
        co_return ec;
    }
    [[maybe_unused]] auto limit = start_limit();
    boost::beast::buffers_suffix<std::array<net::const_buffer, 2>> rest(pieces);
    rest.consume(written);
    std::tie(ec, std::ignore) = co_await net::async_write(stream, rest, use_tuple);
    co_return ec;
  } else {
    boost::beast::http::serializer<isRequest, boost::beast::http::buffer_body> serializer(message);
    co_return co_await write_now(stream, serializer, WritePart::whole, std::move(start_limit));
  }
}

} // namespace quav::http
