#pragma once
// Telling an HTTP/2 connection from an HTTP/1.x one by its first bytes, before any parser sees
// them.

#include "common/use_tuple.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/system/result.hpp>

#include <string_view>

namespace quav::http {

// The client connection preface that opens every HTTP/2 connection without TLS.
inline constexpr std::string_view h2_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

enum class PrefaceMatch {
  absent,  // the bytes differ from the preface: an HTTP/1.x connection
  partial, // every byte so far agrees with the preface: read more before deciding
  present, // the bytes begin with the whole preface
};

PrefaceMatch match_h2_preface(std::string_view first_bytes);

inline bool starts_with_h2_preface(std::string_view first_bytes) {
  return match_h2_preface(first_bytes) == PrefaceMatch::present;
}

// Reads from `stream` into `buffer` until the first bytes tell whether the connection opens with
// the HTTP/2 preface. The bytes stay in `buffer` for whichever protocol serves the connection.
template <class AsyncReadStream, class DynamicBuffer>
boost::asio::awaitable<boost::system::result<bool>> read_h2_preface(AsyncReadStream& stream,
                                                                    DynamicBuffer& buffer) {
  namespace net = boost::asio;
  for (;;) {
    const std::string first = boost::beast::buffers_to_string(buffer.data());
    switch (match_h2_preface(first)) {
    case PrefaceMatch::absent:
      co_return false;
    case PrefaceMatch::present:
      co_return true;
    case PrefaceMatch::partial:
      break;
    }
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(h2_preface.size() - first.size()),
                                                   use_tuple);
    if (ec) {
      co_return boost::system::result<bool>(boost::system::in_place_error, ec);
    }
    buffer.commit(n);
  }
}

} // namespace quav::http
