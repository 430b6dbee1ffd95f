#pragma once
// The two bodies of a forwarded exchange: the request body as the client sends it upstream, and
// the remote response's body as the caller pulls it from the upstream connection.

#include "proxy/http/message.hpp"
#include "proxy/tolvane/connection.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/result.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tolvane {

class ConnectionPool;

// Pulled chunk by chunk from the incoming request. The first chunk is kept, so a request can go
// out again on another connection as long as nothing beyond it has been pulled.
class RequestBody {
public:
  explicit RequestBody(quav::http::Body body);

  // The next chunk; an empty buffer once the body has ended. Valid until the next call.
  net::awaitable<boost::system::result<net::const_buffer>> next();

  // True when the body is known to be empty, reading ahead as far as the first chunk.
  net::awaitable<boost::system::result<bool>> is_empty();

  // The length the client's message stated for the body, as its parser holds it to.
  std::optional<std::uint64_t> stated_length() const;
  // True when `is_empty()` has found the body empty, so that nothing of it can keep a writer
  // waiting.
  bool known_empty() const { return first_read_ && ended_ && first_.empty(); }

  bool replayable() const { return !streamed_; }
  // Starts again from the first byte; only while `replayable()`.
  void rewind();

private:
  net::awaitable<boost::system::result<std::size_t>> read_into(std::vector<char>& buffer);

  quav::http::Body reader_;
  std::vector<char> first_;
  std::vector<char> chunk_;
  bool first_read_ = false;
  bool first_given_ = false;
  bool ended_ = false;
  bool streamed_ = false;
};

// The connection goes back to the pool when the body has ended cleanly and both sides keep it
// alive; a reader dropped early, or a failed read, closes it instead.
class UpstreamBody final : public quav::http::BodyReader {
public:
  UpstreamBody(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<Connection> connection,
               std::unique_ptr<ResponseParser> parser, bool request_allows_reuse);

  net::awaitable<boost::system::result<std::size_t>> read_some(net::mutable_buffer buffer) override;
  std::size_t read_ready(net::mutable_buffer buffer) override;
  std::optional<SocketRest> socket_rest() override;
  void rest_taken() override;

private:
  // Parses body bytes already in the connection's buffer into `buffer`: the bytes given, or
  // http::error::need_more when the parser needs more from the connection first.
  boost::system::result<std::size_t> parse_buffered(net::mutable_buffer buffer);
  // One read from the connection, or from what its buffer holds.
  net::awaitable<boost::system::result<std::size_t>> read_piece(net::mutable_buffer buffer);
  // Ends the reading: the connection goes back to the pool if the body ended cleanly.
  void finish();

  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<ResponseParser> parser_;
  bool request_allows_reuse_;
  boost::system::error_code failure_;
};

// Hands a finished exchange's connection back to the pool when it can carry another request.
// `body_taken`: the body's bytes were taken past the parser, which has not seen its end.
void release_connection(ConnectionPool& pool, std::unique_ptr<Connection> connection,
                        const ResponseParser& parser, bool request_allows_reuse,
                        bool body_taken = false);

} // namespace tolvane
