/*
 * Implements the two bodies of a forwarded exchange. RequestBody reads the client's body in 64 KiB
 * chunks and keeps the first chunk apart, so a send that fails early can rewind and send it again.
 * Once a later non-empty chunk has been handed out, rewinding is no longer allowed. UpstreamBody
 * runs upstream bytes through the response parser straight into the caller's buffer, either from
 * bytes already buffered on the connection or by reading more. When the parser finishes, it
 * returns the connection to the pool through release_connection. A parse or read error drops the
 * connection and is reported by the next read.
 */
#include "proxy/tolvane/body.hpp"

#include "proxy/tolvane/client.hpp"

#include "common/use_tuple.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <cassert>

namespace tolvane {
using quav::use_tuple;

namespace {
constexpr std::size_t chunk_size = 64 * 1024;
// The most plaintext one TLS record carries.
constexpr std::size_t tls_record = 16 * 1024;
} // namespace

// A null body counts as already read and ended, so is_empty is true and next returns an empty
// buffer without touching reader_.
RequestBody::RequestBody(quav::http::Body body) : reader_(std::move(body)) {
  if (!reader_) {
    first_read_ = true;
    ended_ = true;
  }
}

net::awaitable<boost::system::result<std::size_t>>
RequestBody::read_into(std::vector<char>& buffer) {
  // The buffer grows to 64 KiB for the read and shrinks to the bytes got; it becomes empty on
  // error. A read of zero bytes marks the end.
  buffer.resize(chunk_size);
  auto n = co_await reader_->read_some(net::buffer(buffer));
  buffer.resize(n ? *n : 0);
  if (n && *n == 0)
    ended_ = true;
  co_return n;
}

net::awaitable<boost::system::result<bool>> RequestBody::is_empty() {
  // The first chunk is read at most once. A read error leaves first_read_ false, so a later call
  // tries again.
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
  // The first chunk is given once after each rewind. An empty first chunk falls through to the end
  // check or a new read.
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
  // Only a non-empty later chunk makes the body unreplayable, since each read overwrites chunk_.
  if (*n != 0)
    streamed_ = true;
  co_return net::buffer(chunk_);
}

std::optional<std::uint64_t> RequestBody::stated_length() const {
  return reader_ ? reader_->stated_length() : std::nullopt;
}

void RequestBody::rewind() {
  assert(replayable());
  first_given_ = false;
}

void release_connection(ConnectionPool& pool, std::unique_ptr<Connection> connection,
                        const ResponseParser& parser, bool request_allows_reuse, bool body_taken) {
  // Pooled only if the body finished or was taken whole, both sides allow keep-alive, there is no
  // upgrade, and no extra bytes wait in the buffer.
  if ((parser.is_done() || body_taken) && request_allows_reuse && parser.keep_alive() &&
      !parser.upgrade() && connection->buffer().size() == 0)
    pool.put(std::move(connection));
}

UpstreamBody::UpstreamBody(std::shared_ptr<ConnectionPool> pool,
                           std::unique_ptr<Connection> connection,
                           std::unique_ptr<ResponseParser> parser, bool request_allows_reuse)
    : pool_(std::move(pool)), connection_(std::move(connection)), parser_(std::move(parser)),
      request_allows_reuse_(request_allows_reuse) {}

// The parser writes body bytes into the caller's memory through body.data and body.size. The
// amount by which size shrinks is what was written: a 4096-byte buffer left at 1000 means 3096
// bytes.
boost::system::result<std::size_t> UpstreamBody::parse_buffered(net::mutable_buffer buffer) {
  auto& pending = connection_->buffer();
  if (pending.size() == 0)
    return make_error_code(http::error::need_more);
  auto& body = parser_->get().body();
  body.data = buffer.data();
  body.size = buffer.size();
  boost::system::error_code ec;
  pending.consume(parser_->put(pending.data(), ec));
  const std::size_t got = buffer.size() - body.size;
  // need_buffer means the caller's buffer filled up, and need_more after some bytes means part of
  // the body was delivered. Both count as success.
  if (ec == http::error::need_buffer || (ec == http::error::need_more && got > 0))
    ec = {};
  if (ec)
    return ec;
  return got;
}

void UpstreamBody::finish() {
  release_connection(*pool_, std::move(connection_), *parser_, request_allows_reuse_);
}

std::size_t UpstreamBody::read_ready(net::mutable_buffer buffer) {
  // With no connection the body has finished or failed, so nothing more is ready.
  if (!connection_ || parser_->is_done() || buffer.size() == 0)
    return 0;
  auto parsed = parse_buffered(buffer);
  // need_more only means nothing is buffered yet. Any other error is kept in failure_ and drops
  // the connection.
  if (!parsed) {
    // A malformed body is reported by the next read.
    if (parsed.error() != http::error::need_more) {
      failure_ = parsed.error();
      connection_.reset();
    }
    return 0;
  }
  if (parser_->is_done())
    finish();
  return *parsed;
}

std::optional<quav::http::BodyReader::SocketRest> UpstreamBody::socket_rest() {
  // Hands out the raw socket only for an unfinished, length-framed body on a plain connection with
  // nothing buffered, so the caller can copy the remaining bytes straight from it.
  if (!connection_ || failure_ || parser_->is_done() || parser_->chunked() ||
      connection_->buffer().size() != 0)
    return std::nullopt;
  auto* socket = connection_->plain_socket();
  const auto left = parser_->content_length_remaining();
  if (!socket || !left)
    return std::nullopt;
  return SocketRest{*socket, *left};
}

void UpstreamBody::rest_taken() {
  release_connection(*pool_, std::move(connection_), *parser_, request_allows_reuse_, true);
}

net::awaitable<boost::system::result<std::size_t>>
UpstreamBody::read_some(net::mutable_buffer buffer) {
  if (failure_)
    co_return failure_;
  auto got = co_await read_piece(buffer);
  // A TLS read yields one record of at most 16 KiB: the records already at hand join it, so that
  // the caller's write carries several.
  std::size_t total = got ? *got : 0;
  // Keeps reading only while at least one full TLS record of room remains and more input is
  // already at hand, so no extra wait on the network is added.
  while (got && *got != 0 && connection_ && !parser_->is_done() &&
         buffer.size() - total >= tls_record &&
         (connection_->buffer().size() != 0 || connection_->tls_input_at_hand())) {
    got = co_await read_piece(buffer + total);
    if (got)
      total += *got;
    else
      failure_ = got.error(); // told by the next read
  }
  // Bytes already got take priority over a later error, which waits in failure_.
  if (total != 0 || got)
    co_return total;
  co_return got;
}

net::awaitable<boost::system::result<std::size_t>>
UpstreamBody::read_piece(net::mutable_buffer buffer) {
  if (buffer.size() == 0)
    co_return std::size_t{0};
  // Beast reads no more than the connection buffer's free room: give it the caller's size.
  if (connection_)
    connection_->buffer().reserve(std::min(buffer.size(), Connection::buffer_limit));
  while (connection_ && !parser_->is_done()) {
    // Bytes that came with earlier reads are parsed here and now, without a trip through the
    // event loop.
    auto parsed = parse_buffered(buffer);
    if (!parsed && parsed.error() != http::error::need_more) {
      connection_.reset();
      co_return parsed.error();
    }
    if (parsed) {
      if (parser_->is_done())
        finish();
      if (*parsed != 0)
        co_return *parsed;
      // Buffered parsing can consume framing with no body bytes, such as a chunk header, so the
      // loop tries again.
      continue;
    }
    auto& body = parser_->get().body();
    body.data = buffer.data();
    body.size = buffer.size();
    auto [ec, n] = co_await connection_->visit([&](auto& stream) {
      return http::async_read_some(stream, connection_->buffer(), *parser_, use_tuple);
    });
    // need_buffer only means the caller's buffer is full. Any other error ends the connection.
    if (ec && ec != http::error::need_buffer) {
      connection_.reset();
      co_return ec;
    }
    const std::size_t got = buffer.size() - body.size;
    if (parser_->is_done())
      finish();
    if (got != 0)
      co_return got;
  }
  // Reached once the parser is done or the connection is gone: zero means the body has ended.
  co_return std::size_t{0};
}

} // namespace tolvane
