#pragma once
// The request body of an HTTP/2 stream as a BodyReader: bytes from the stream's DATA frames,
// with the stream's flow-control window reopened only as the handler reads them.

#include "proxy/http/http2_connection.hpp"
#include "proxy/http/http2_stream.hpp"
#include "proxy/http/message.hpp"

#include <memory>

namespace quav::http {

class Http2BodyReader final : public BodyReader {
public:
  Http2BodyReader(std::shared_ptr<Http2Connection> connection, std::shared_ptr<Http2Stream> stream);
  ~Http2BodyReader() override;
  Http2BodyReader(const Http2BodyReader&) = delete;
  Http2BodyReader& operator=(const Http2BodyReader&) = delete;

  net::awaitable<boost::system::result<std::size_t>> read_some(net::mutable_buffer buffer) override;
  // nghttp2 holds the stream's DATA to its content-length, when it has one.
  std::optional<std::uint64_t> stated_length() const override { return stated_length_; }

private:
  net::awaitable<boost::system::result<std::size_t>> read_on_strand(net::mutable_buffer buffer);

  std::shared_ptr<Http2Connection> connection_;
  std::shared_ptr<Http2Stream> stream_;
  std::optional<std::uint64_t> stated_length_;
};

} // namespace quav::http
