/*
 * Serves an HTTP/2 stream's request body from the bytes the connection's callbacks leave in the
 * stream's inbound buffer, and gives nghttp2 back one byte of window for each byte the reader
 * copies out. All work on the stream and the connection happens on the connection's strand: reads
 * move onto it when called from elsewhere, and the destructor posts its cleanup there.
 */
#include "proxy/http/http2_body.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <charconv>

namespace quav::http {

Http2BodyReader::Http2BodyReader(std::shared_ptr<Http2Connection> connection,
                                 std::shared_ptr<Http2Stream> stream)
    : connection_(std::move(connection)), stream_(std::move(stream)) {
  // Only a value made wholly of digits that fits in 64 bits counts. Anything else, such as a
  // trailing space, leaves the length unstated.
  const auto& head = stream_->request.head;
  if (const auto field = head.find(beast::http::field::content_length); field != head.end()) {
    const auto text = field->value();
    const auto end = text.data() + text.size();
    std::uint64_t length = 0;
    const auto [stop, error] = std::from_chars(text.data(), end, length);
    if (error == std::errc() && stop == end)
      stated_length_ = length;
  }
}

// The lambda captures both shared pointers, so the stream and connection outlive this reader until
// the posted cleanup runs. Once inbound_discarded is set, later DATA is consumed as it arrives.
Http2BodyReader::~Http2BodyReader() {
  // The client may still be sending: keep its window open and throw the rest away.
  net::post(connection_->strand(), [connection = connection_, stream = stream_] {
    stream->inbound_discarded = true;
    connection->consume(*stream, stream->inbound.size());
    stream->inbound.clear();
  });
}

net::awaitable<boost::system::result<std::size_t>>
Http2BodyReader::read_some(net::mutable_buffer buffer) {
  // Already on the strand, the read runs inline. Otherwise it is spawned onto the strand and its
  // result awaited.
  if (connection_->strand().running_in_this_thread()) {
    co_return co_await read_on_strand(buffer);
  }
  co_return co_await net::co_spawn(connection_->strand(), read_on_strand(buffer),
                                   net::use_awaitable);
}

net::awaitable<boost::system::result<std::size_t>>
Http2BodyReader::read_on_strand(net::mutable_buffer buffer) {
  // Buffered bytes come first, then end of body (0), then reset. Data that arrived before an end
  // or a close is still handed out.
  for (;;) {
    if (stream_->inbound.size() > 0) {
      const auto n = net::buffer_copy(buffer, stream_->inbound.data());
      stream_->inbound.consume(n);
      // Reopens the stream window by exactly the bytes copied. With a 16 KiB buffer and 40 KiB
      // waiting, each of the first two reads returns 16 KiB.
      connection_->consume(*stream_, n);
      co_return n;
    }
    if (stream_->inbound_ended) {
      co_return std::size_t{0};
    }
    if (stream_->closed) {
      co_return make_error_code(net::error::connection_reset);
    }
    co_await stream_->inbound_ready.wait();
    // A wakeup may be a cancellation rather than new data. Without this check a cancelled reader
    // would loop back and wait again.
    if ((co_await net::this_coro::cancellation_state).cancelled() != net::cancellation_type::none) {
      co_return make_error_code(net::error::operation_aborted);
    }
  }
}

} // namespace quav::http
