/*
 * Builds simple responses and a string-backed body reader, and drains any body into a string under
 * a size limit.
 */
#include "proxy/http/responses.hpp"

#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <array>
#include <cstring>

namespace quav::http {

net::awaitable<boost::system::result<std::size_t>>
StringBody::read_some(net::mutable_buffer buffer) {
  // The text is already in memory, so reading never waits and never fails.
  co_return read_ready(buffer);
}

std::size_t StringBody::read_ready(net::mutable_buffer buffer) {
  // offset_ never passes text_.size(), so the subtraction cannot wrap. Once everything has been
  // copied it gives 0, which marks the end of the body.
  auto n = std::min(buffer.size(), text_.size() - offset_);
  std::memcpy(buffer.data(), text_.data() + offset_, n);
  offset_ += n;
  return n;
}

Response empty_response(beast::http::status status) {
  Response response;
  response.head.result(status);
  return response;
}

Response text_response(beast::http::status status, std::string body) {
  Response response;
  response.head.result(status);
  response.head.set(beast::http::field::content_length, std::to_string(body.size()));
  response.body = std::make_unique<StringBody>(std::move(body));
  return response;
}

net::awaitable<boost::system::result<std::string>> read_whole_body(Body body, std::size_t limit) {
  std::string text;
  // A null body is an empty body.
  if (!body)
    co_return text;
  std::array<char, 8192> chunk;
  for (;;) {
    auto n = co_await body->read_some(net::buffer(chunk));
    if (!n)
      co_return n.error();
    if (*n == 0)
      co_return text;
    // Comparing with the room left avoids adding to text.size(), which stays within limit. With a
    // limit of 10 and 8 bytes held, a 3-byte piece exceeds the 2 left and fails.
    if (*n > limit - text.size())
      co_return make_error_code(beast::http::error::body_limit);
    text.append(chunk.data(), *n);
  }
}

} // namespace quav::http
