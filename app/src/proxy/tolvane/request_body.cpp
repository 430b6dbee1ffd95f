/*
 * Pulls the client's body in reads of up to 64 KiB. The first read goes into a kept buffer, and
 * later reads into a reused one. A later read that yields bytes ends replayability.
 */
#include "proxy/tolvane/request_body.hpp"

#include <cassert>

namespace tolvane {
namespace {
constexpr std::size_t chunk_size = 64 * 1024;
}

RequestBody::RequestBody(quav::http::Body body) : reader_(std::move(body)) {
  // A body without a reader is empty: it is marked read and ended, so `known_empty` holds and no
  // read is ever attempted.
  if (!reader_) {
    first_read_ = true;
    ended_ = true;
  }
}

net::awaitable<boost::system::result<std::size_t>> RequestBody::read_into(std::vector<char>& buffer) {
  buffer.resize(chunk_size);
  auto n = co_await reader_->read_some(net::buffer(buffer));
  buffer.resize(n ? *n : 0);
  // A zero-byte read is the body's end; a failed read leaves the buffer empty but `ended_`
  // unchanged.
  if (n && *n == 0)
    ended_ = true;
  co_return n;
}

net::awaitable<boost::system::result<bool>> RequestBody::is_empty() {
  if (!first_read_) {
    auto n = co_await read_into(first_);
    if (!n)
      co_return boost::system::result<bool>(boost::system::in_place_error, n.error());
    first_read_ = true;
  }
  co_return first_.empty() && ended_;
}

net::awaitable<boost::system::result<net::const_buffer>> RequestBody::next() {
  if (!first_read_) {
    if (auto empty = co_await is_empty(); !empty)
      co_return empty.error();
  }
  if (!first_given_) {
    first_given_ = true;
    if (!first_.empty())
      co_return net::buffer(first_);
  }
  if (ended_)
    co_return net::const_buffer{};
  auto n = co_await read_into(chunk_);
  if (!n)
    co_return n.error();
  // Only bytes beyond the kept first read end replayability. For "abc", the first read holds all
  // three and the next read returns 0, so the body stays replayable.
  if (*n != 0)
    streamed_ = true;
  co_return net::buffer(chunk_);
}

std::optional<std::uint64_t> RequestBody::stated_length() const {
  return reader_ ? reader_->stated_length() : std::nullopt;
}

void RequestBody::rewind() {
  assert(replayable());
  // Replaying only has to hand out the kept first read again, since nothing else has gone out.
  first_given_ = false;
}

} // namespace tolvane
