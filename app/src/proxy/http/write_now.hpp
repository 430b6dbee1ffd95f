#pragma once
// Writes a serialized HTTP message at once where the socket takes it, waiting only for the rest.
// Heads and small bodies fit a socket's send buffer, and a write done at once saves the trip
// through the event loop that even an immediately completed asynchronous write costs.

#include "common/use_tuple.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/system/error_code.hpp>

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

} // namespace quav::http
