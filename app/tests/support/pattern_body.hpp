#pragma once
// Large bodies made on the fly from a fixed byte pattern, and checked the same way, so tests
// can move many megabytes without holding them.

#include "proxy/http/message.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace quav::test {

char pattern_byte(std::uint64_t offset);
bool matches_pattern(std::string_view bytes, std::uint64_t offset);

// A request body of `size` pattern bytes. `before_chunk(offset)` runs before each chunk is
// produced and may wait (it is awaited on the reader's executor).
class PatternBody final : public http::BodyReader {
public:
  using Gate = std::function<http::net::awaitable<void>(std::uint64_t offset)>;
  explicit PatternBody(std::uint64_t size, Gate before_chunk = {});
  http::net::awaitable<boost::system::result<std::size_t>>
  read_some(http::net::mutable_buffer buffer) override;

private:
  std::uint64_t size_;
  std::uint64_t offset_ = 0;
  Gate before_chunk_;
};

// A body reader over a fixed text.
class StringBody final : public http::BodyReader {
public:
  explicit StringBody(std::string text) : text_(std::move(text)) {}
  http::net::awaitable<boost::system::result<std::size_t>>
  read_some(http::net::mutable_buffer buffer) override;

private:
  std::string text_;
  std::size_t offset_ = 0;
};

// Reads a body to its end; the text when it is small enough to keep.
http::net::awaitable<std::string> read_to_string(http::Body& body);

struct DrainedBody {
  std::uint64_t size = 0;
  bool matches_pattern = true;
  std::string error; // the read error's message, if any
};
// Reads a body to its end, checking it against the pattern and keeping nothing.
http::net::awaitable<DrainedBody> drain_pattern(http::Body& body);

} // namespace quav::test
