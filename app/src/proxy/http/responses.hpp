#pragma once
// Small answers and bodies held in memory.

#include "proxy/http/message.hpp"

#include <cstddef>
#include <string>

namespace quav::http {

// A body served from a string it owns.
class StringBody : public BodyReader {
public:
  explicit StringBody(std::string text) : text_(std::move(text)) {}
  net::awaitable<boost::system::result<std::size_t>> read_some(net::mutable_buffer buffer) override;
  std::size_t read_ready(net::mutable_buffer buffer) override;

private:
  std::string text_;
  std::size_t offset_ = 0;
};

// The status alone: no headers of its own, empty body.
Response empty_response(beast::http::status status);

// The status and `body`, with no headers but its length.
Response text_response(beast::http::status status, std::string body);

// Reads `body` to its end. Fails with beast::http::error::body_limit past `limit` bytes, or with
// the reader's error.
net::awaitable<boost::system::result<std::string>> read_whole_body(Body body, std::size_t limit);

} // namespace quav::http
