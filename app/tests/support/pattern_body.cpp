/*
 * Produces and checks bodies whose byte at each offset depends only on that offset, so any
 * chunking of a body gives the same bytes. PatternBody writes them chunk by chunk, optionally
 * awaiting a gate first. drain_pattern() reads a body and compares each chunk at its running
 * offset, keeping only the count.
 */
#include "support/pattern_body.hpp"

#include <algorithm>
#include <vector>

namespace quav::test {

char pattern_byte(std::uint64_t offset) {
  return static_cast<char>((offset * 131 + offset / 251) % 256);
}

bool matches_pattern(std::string_view bytes, std::uint64_t offset) {
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] != pattern_byte(offset + i))
      return false;
  return true;
}

PatternBody::PatternBody(std::uint64_t size, Gate before_chunk)
    : size_(size), before_chunk_(std::move(before_chunk)) {}

http::net::awaitable<boost::system::result<std::size_t>>
PatternBody::read_some(http::net::mutable_buffer buffer) {
  // Returning 0 signals the end; the gate is not called for it.
  if (offset_ == size_)
    co_return std::size_t{0};
  if (before_chunk_)
    co_await before_chunk_(offset_);
  // Each chunk is the buffer's size except the last, which is shorter: 100000 bytes through
  // 16384-byte buffers give six full chunks and one of 1696.
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_ - offset_));
  auto* out = static_cast<char*>(buffer.data());
  for (std::size_t i = 0; i < n; ++i)
    out[i] = pattern_byte(offset_ + i);
  offset_ += n;
  co_return n;
}

http::net::awaitable<boost::system::result<std::size_t>>
StringBody::read_some(http::net::mutable_buffer buffer) {
  const auto n = std::min(buffer.size(), text_.size() - offset_);
  std::copy_n(text_.data() + offset_, n, static_cast<char*>(buffer.data()));
  offset_ += n;
  co_return n;
}

http::net::awaitable<std::string> read_to_string(http::Body& body) {
  std::string text;
  if (!body)
    co_return text;
  std::vector<char> buffer(16 * 1024);
  for (;;) {
    auto n = co_await body->read_some(http::net::buffer(buffer));
    // A read error ends the text as it stands, and the error is not reported.
    if (!n || *n == 0)
      co_return text;
    text.append(buffer.data(), *n);
  }
}

http::net::awaitable<DrainedBody> drain_pattern(http::Body& body) {
  DrainedBody drained;
  if (!body)
    co_return drained;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    auto n = co_await body->read_some(http::net::buffer(buffer));
    if (!n) {
      drained.error = n.error().message();
      co_return drained;
    }
    if (*n == 0)
      co_return drained;
    // Once a chunk differs, the flag stays false. drained.size is still this chunk's starting
    // offset here.
    drained.matches_pattern =
        drained.matches_pattern && matches_pattern({buffer.data(), *n}, drained.size);
    drained.size += *n;
  }
}

} // namespace quav::test
